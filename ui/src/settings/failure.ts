// How the settings screens show a failed request. The back end rejects with its own
// sentence, shown as it stands; a failure the page raises itself (a preview refusal,
// a file it cannot read) shows in the script runtime's text form, "Error: " + message.
export function failureText(error: unknown): string {
  return typeof error === 'string' ? error : String(error);
}

/** A timestamp as the user's local date and time, for example "2026/10/17 9:05:03". */
export function localDateTime(timestamp: string): string {
  return new Date(timestamp).toLocaleString('ja-JP');
}
