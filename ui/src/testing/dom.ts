// Small helpers for the component tests over Testing Library: render into the document,
// find elements by role and accessible name as a user (or a screen reader) would, and
// type into controlled fields.
import { act, fireEvent, render as renderNode, within } from '@testing-library/react';
import type { ReactNode } from 'react';

export interface Rendered {
  host: HTMLElement;
  rerender: (node: ReactNode) => void;
  unmount: () => void;
}

export function render(node: ReactNode): Rendered {
  const { container, rerender, unmount } = renderNode(node);
  return { host: container, rerender, unmount };
}

/** Date and time fields have no role of their own; they are found by their type. */
const fieldTypes = new Set(['date', 'time']);

export function allByRole(scope: HTMLElement, role: string, name?: string | RegExp): HTMLElement[] {
  if (fieldTypes.has(role)) return [...scope.querySelectorAll<HTMLElement>(`input[type="${role}"]`)];
  return within(scope).queryAllByRole(role, { name });
}

export function byRole<T extends HTMLElement = HTMLElement>(scope: HTMLElement, role: string, name?: string | RegExp): T {
  return within(scope).getByRole(role, { name }) as T;
}

export function click(el: Element): void {
  act(() => (el as HTMLElement).click());
}

/** Sets a field's value as typing would, so React's change handler sees it. */
export function type(el: HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement, value: string): void {
  fireEvent.change(el, { target: { value } });
}

/** Submits as the submit button would: the fields' own constraint checks run first. */
export function submit(form: HTMLFormElement): void {
  act(() => form.requestSubmit());
}
