// A few helpers for the component tests: render into a detached root, find elements by
// role and accessible name the way a user (or a screen reader) would, and type into
// controlled fields.
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Rendered {
  host: HTMLElement;
  root: Root;
  rerender: (node: ReactNode) => void;
  unmount: () => void;
}

export function render(node: ReactNode): Rendered {
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  act(() => root.render(node));
  return {
    host,
    root,
    rerender: (next) => act(() => root.render(next)),
    unmount: () => {
      act(() => root.unmount());
      host.remove();
    },
  };
}

const implicitRoles: Record<string, (el: Element) => string | null> = {
  BUTTON: () => 'button',
  SELECT: () => 'combobox',
  TEXTAREA: () => 'textbox',
  FORM: () => 'form',
  NAV: () => 'navigation',
  MAIN: () => 'main',
  ASIDE: () => 'complementary',
  SECTION: (el) => (el.hasAttribute('aria-label') ? 'region' : null),
  INPUT: (el) => {
    const type = (el as HTMLInputElement).type;
    if (type === 'checkbox') return 'checkbox';
    if (type === 'radio') return 'radio';
    if (type === 'number') return 'spinbutton';
    if (type === 'text' || type === 'search') return 'textbox';
    return type; // date and time fields are found by their type
  },
};

function roleOf(el: Element): string | null {
  return el.getAttribute('role') ?? implicitRoles[el.tagName]?.(el) ?? null;
}

function squash(text: string): string {
  return text.replace(/\s+/g, ' ').trim();
}

function textOf(node: Node, skip: Element | null): string {
  if (node instanceof Element) {
    if (node === skip || node.getAttribute('aria-hidden') === 'true') return '';
    if (node instanceof HTMLSelectElement || node instanceof HTMLInputElement || node instanceof HTMLTextAreaElement) return '';
    const label = skip !== null || node.parentElement ? node.getAttribute('aria-label') : null;
    if (label !== null) return label;
    return [...node.childNodes].map((child) => textOf(child, skip)).join('');
  }
  return node.nodeType === Node.TEXT_NODE ? (node.textContent ?? '') : '';
}

/** A simplified accessible name: aria-label, aria-labelledby, the wrapping label, then the content. */
export function nameOf(el: Element): string {
  const label = el.getAttribute('aria-label');
  if (label !== null) return label;
  const labelledBy = el.getAttribute('aria-labelledby');
  if (labelledBy) return squash(document.getElementById(labelledBy)?.textContent ?? '');
  const wrapping = el.closest('label');
  if (wrapping && el !== wrapping) return squash(textOf(wrapping, el));
  return squash([...el.childNodes].map((child) => textOf(child, el)).join(''));
}

export function allByRole(scope: ParentNode, role: string, name?: string | RegExp): HTMLElement[] {
  return [...scope.querySelectorAll<HTMLElement>('*')].filter((el) => {
    if (roleOf(el) !== role) return false;
    if (name === undefined) return true;
    const actual = nameOf(el);
    return typeof name === 'string' ? actual === name : name.test(actual);
  });
}

export function byRole<T extends HTMLElement = HTMLElement>(scope: ParentNode, role: string, name?: string | RegExp): T {
  const found = allByRole(scope, role, name);
  if (found.length !== 1) {
    const names = allByRole(scope, role).map(nameOf);
    throw new Error(`${found.length} elements of role ${role} named ${String(name)}; present: ${JSON.stringify(names)}`);
  }
  return found[0] as T;
}

export function click(el: Element): void {
  act(() => (el as HTMLElement).click());
}

/** Sets a field's value as typing would, so React's change handler sees it. */
export function type(el: HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement, value: string): void {
  const proto = Object.getPrototypeOf(el) as object;
  const setter = Object.getOwnPropertyDescriptor(proto, 'value')?.set;
  act(() => {
    setter?.call(el, value);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  });
}

export function submit(form: HTMLFormElement): void {
  act(() => form.requestSubmit());
}

export function press(target: EventTarget, init: KeyboardEventInit & { keyCode?: number }): void {
  act(() => {
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    if (init.keyCode !== undefined) Object.defineProperty(event, 'keyCode', { value: init.keyCode });
    target.dispatchEvent(event);
  });
}
