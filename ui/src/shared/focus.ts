// Focus and keys shared by the screens, dialogs and menus, and by the root's own Escape handling.
import { useEffect, useLayoutEffect, useRef, type KeyboardEvent as ReactKeyboardEvent, type RefObject } from 'react';

/** Focus back to an element that still stands on the page and can take it. */
function restoreFocus(opener: Element | null) {
  if (opener instanceof HTMLElement && opener.isConnected && opener !== document.body && !opener.closest('[inert]')) opener.focus();
}

const focusableSelector = 'a[href], button, input, select, textarea, iframe, summary, [tabindex], [contenteditable="true"]';

/** Whether an element is drawn (where the platform can tell; a page without layout counts all as drawn). */
function drawn(element: HTMLElement): boolean {
  return typeof element.checkVisibility === 'function' ? element.checkVisibility({ visibilityProperty: true }) : true;
}

/** The controls inside `container` that Tab stops at, in document order. */
export function tabStops(container: HTMLElement): HTMLElement[] {
  const candidates = [...container.querySelectorAll<HTMLElement>(focusableSelector)].filter(
    (element) =>
      element.tabIndex >= 0 &&
      !element.matches(':disabled') &&
      !(element instanceof HTMLInputElement && element.type === 'hidden') &&
      !element.closest('[inert], [hidden]') &&
      drawn(element),
  );
  // Of a group of radio buttons Tab stops only at the chosen one (or the first, when none is).
  return candidates.filter((element) => {
    if (!(element instanceof HTMLInputElement) || element.type !== 'radio' || !element.name || element.checked) return true;
    const group = candidates.filter(
      (other): other is HTMLInputElement => other instanceof HTMLInputElement && other.type === 'radio' && other.name === element.name,
    );
    return !group.some((other) => other.checked) && group[0] === element;
  });
}

/** Tab from the last control goes to the first, Shift+Tab from the first to the last. */
function keepTabInside(container: HTMLElement, event: KeyboardEvent) {
  if (event.key !== 'Tab' || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
  const stops = tabStops(container);
  const at = stops.indexOf(document.activeElement as HTMLElement);
  if (stops.length === 0) {
    event.preventDefault();
    return;
  }
  if (event.shiftKey && at <= 0) {
    event.preventDefault();
    stops[stops.length - 1].focus();
  } else if (!event.shiftKey && at === stops.length - 1) {
    event.preventDefault();
    stops[0].focus();
  }
}

/**
 * A modal layer (dialog, menu, popup): it takes the focus when it opens (unless a layer
 * above covers it) and when it is uncovered again without the focus, keeps Tab and
 * Shift+Tab cycling through its own controls, and gives the focus back to its opener
 * when it closes. The rest of the page is made inert by whoever draws the layers.
 */
export function useModalLayer(
  layer: RefObject<HTMLElement | null>,
  first: RefObject<HTMLElement | null>,
  covered = false,
): void {
  const coveredNow = useRef(covered);
  useLayoutEffect(() => {
    coveredNow.current = covered;
  });

  useEffect(() => {
    const opener = document.activeElement;
    const element = layer.current;
    if (!coveredNow.current) first.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (element) keepTabInside(element, event);
    };
    element?.addEventListener('keydown', onKey);
    return () => {
      element?.removeEventListener('keydown', onKey);
      restoreFocus(opener);
    };
  }, [layer, first]);

  const wasCovered = useRef(covered);
  useEffect(() => {
    const uncovered = wasCovered.current && !covered;
    wasCovered.current = covered;
    if (uncovered && !layer.current?.contains(document.activeElement)) first.current?.focus();
  }, [covered, layer, first]);
}

/** Escape as the user means it: not the Escape that cancels an input method's conversion. */
export function isPlainEscape(event: KeyboardEvent | ReactKeyboardEvent): boolean {
  const native = 'nativeEvent' in event ? event.nativeEvent : event;
  return native.key === 'Escape' && !native.isComposing && native.keyCode !== 229;
}

/** Shift+F10 or the menu key: the keyboard's way of asking for a context menu. */
export function isMenuKey(event: ReactKeyboardEvent): boolean {
  return event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey);
}
