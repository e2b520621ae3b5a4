// The call primitive, kept in an asset of its own: the page loads it on its first
// command in the desktop application and never in a plain browser.
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return window.__vellarinBridge!.invoke(cmd, args ?? {}) as Promise<T>;
}
