/**
 * A failure as the page shows it inside its sentences: the back end rejects with a bare
 * message, which stays as it is; a failure the page raises itself reads "Error: …".
 */
export function failureText(failure: unknown): string {
  return String(failure);
}
