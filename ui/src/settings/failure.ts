// How the settings screens show a failed request, as the rest of the page does.
export { failureText } from '../logic/failure.ts';

/** A timestamp as the user's local date and time, for example "2026/10/17 9:05:03". */
export function localDateTime(timestamp: string): string {
  return new Date(timestamp).toLocaleString('ja-JP');
}
