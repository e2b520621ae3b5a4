// Helpers for the screens that load through the bridge (the settings panels): every step
// is awaited and lets the promises it sets off, and the renders they cause, run. Rendering
// itself is dom.ts's.
import { act, type ReactNode } from 'react';
import { render as renderNow, type Rendered } from './dom.ts';
import { waitCeiling } from './waits.ts';

export type { Rendered } from './dom.ts';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** Renders as dom.ts does, then lets the first requests' promises and their renders run. */
export async function render(node: ReactNode): Promise<Rendered> {
  const rendered = renderNow(node);
  await act(async () => {});
  return rendered;
}

/** Lets pending promises and the renders they cause run. */
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await act(async () => {});
}

/** Lets time pass until `ready` holds (a request may first load the bridge module or wait on the back end). */
export async function waitUntil(ready: () => unknown, what = 'the condition'): Promise<void> {
  const deadline = performance.now() + waitCeiling;
  while (!ready()) {
    if (performance.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await act(() => new Promise((done) => setTimeout(done, 5)));
  }
}

export function button(host: ParentNode, text: string): HTMLButtonElement {
  const found = [...host.querySelectorAll('button')].find((candidate) => candidate.textContent?.trim() === text);
  if (!found) throw new Error(`no button "${text}"`);
  return found;
}

export async function click(element: Element): Promise<void> {
  await act(async () => {
    element.dispatchEvent(new MouseEvent('click', { bubbles: true }));
  });
}

export async function fire(element: Element, event: Event): Promise<void> {
  await act(async () => {
    element.dispatchEvent(event);
  });
}

/** Sets an input's value the way typing or dragging does, so React sees the change. */
export async function setValue(input: HTMLInputElement | HTMLSelectElement, value: string): Promise<void> {
  const prototype = input instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(prototype, 'value')!.set!.call(input, value);
  await fire(input, new Event(input instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
}

/** Puts files into a file input and reports the choice. */
export async function pickFiles(input: HTMLInputElement, files: File[]): Promise<void> {
  Object.defineProperty(input, 'files', { configurable: true, value: files });
  await fire(input, new Event('change', { bubbles: true }));
}

export function deferred<T = void>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}
