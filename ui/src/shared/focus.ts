// Focus and keys shared by the screens, dialogs and menus, and by the root's own Escape handling.
import { useEffect, type KeyboardEvent as ReactKeyboardEvent, type RefObject } from 'react';

/**
 * Gives the focus back to whatever held it when a dialog or menu opened, once it closes,
 * and moves the focus into it while it is open.
 */
export function useFocusWhileOpen(first: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const opener = document.activeElement;
    first.current?.focus();
    return () => {
      if (opener instanceof HTMLElement && opener.isConnected && opener !== document.body) opener.focus();
    };
  }, [first]);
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
