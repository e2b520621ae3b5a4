// How the settings screens show a failed request, as the rest of the page does.
import type { SaveOutcome } from '../shared/contract.ts';

export { failureText } from '../logic/failure.ts';

/** A timestamp as the user's local date and time, for example "2026/10/17 9:05:03". */
export function localDateTime(timestamp: string): string {
  return new Date(timestamp).toLocaleString('ja-JP');
}

/** A save that stored nothing; it reads as the save's own failure or refusal text. */
export class SaveNotStored {
  readonly text: string;
  constructor(text: string) {
    this.text = text;
  }
  toString(): string {
    return this.text;
  }
}

/**
 * Waits for a save and fails when it stored nothing, so that the success text a caller
 * shows after it is only ever shown for a change that was stored.
 */
export async function whenStored(save: Promise<SaveOutcome>): Promise<void> {
  const outcome = await save;
  if (!outcome.saved) throw new SaveNotStored(outcome.failure);
}
