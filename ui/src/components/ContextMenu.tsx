import { useRef, type KeyboardEvent } from 'react';
import type { CopiedEventContent } from '../logic/events.ts';
import { isSeriesMember, type ContextMenuState, type EditScope } from '../logic/operations.ts';
import type { DateKey, EventInstance } from '../logic/types.ts';
import { useModalLayer } from '../shared/focus.ts';

export interface ContextMenuProps {
  menu: ContextMenuState;
  copiedContent: CopiedEventContent | null;
  /** The day's name in the menu title, e.g. "3月12日（木）". */
  dateLabel: (date: DateKey) => string;
  onClose: () => void;
  onCopy: (event: EventInstance) => void;
  onEdit: (event: EventInstance) => void;
  onDelete: (event: EventInstance, scope: EditScope) => void;
  onPaste: (date: DateKey) => void;
  onAdd: (date: DateKey) => void;
  /** A layer above (the reminder popup) holds the keyboard. */
  covered?: boolean;
}

/** Up and down move between the items, as in any menu. */
function moveFocus(keyboard: KeyboardEvent<HTMLDivElement>) {
  if (keyboard.key !== 'ArrowDown' && keyboard.key !== 'ArrowUp') return;
  keyboard.preventDefault();
  const items = [...keyboard.currentTarget.querySelectorAll<HTMLButtonElement>('[role="menuitem"]:not(:disabled)')];
  const at = items.indexOf(document.activeElement as HTMLButtonElement);
  const step = keyboard.key === 'ArrowDown' ? 1 : -1;
  items[(at + step + items.length) % items.length]?.focus();
}

export default function ContextMenu(props: ContextMenuProps) {
  const { menu, onClose } = props;
  const firstItem = useRef<HTMLButtonElement>(null);
  const layerRef = useRef<HTMLDivElement>(null);
  useModalLayer(layerRef, firstItem, props.covered);
  const then = (action: () => void) => () => {
    onClose();
    action();
  };

  let items;
  if (menu.kind === 'event') {
    const event = menu.event;
    items = (
      <>
        <p className="context-menu-title" title={event.title}>
          {event.title}
        </p>
        <button ref={firstItem} type="button" role="menuitem" onClick={() => props.onCopy(event)}>
          内容をコピー
        </button>
        <button type="button" role="menuitem" onClick={then(() => props.onEdit(event))}>
          編集
        </button>
        {isSeriesMember(event) ? (
          <>
            <button type="button" role="menuitem" className="context-menu-delete context-menu-danger" onClick={then(() => props.onDelete(event, 'occurrence'))}>
              この予定のみ削除
            </button>
            <button type="button" role="menuitem" className="context-menu-delete context-menu-danger" onClick={then(() => props.onDelete(event, 'series'))}>
              シリーズ全体を削除
            </button>
          </>
        ) : (
          <button type="button" role="menuitem" className="context-menu-delete context-menu-danger" onClick={then(() => props.onDelete(event, 'series'))}>
            削除
          </button>
        )}
      </>
    );
  } else {
    const date = menu.date;
    items = (
      <>
        <p className="context-menu-title">{props.dateLabel(date)}</p>
        {props.copiedContent ? (
          <button ref={firstItem} type="button" role="menuitem" onClick={() => props.onPaste(date)}>
            ここに貼り付け
          </button>
        ) : (
          <button type="button" role="menuitem" disabled>
            コピーした予定はありません
          </button>
        )}
        <button ref={props.copiedContent ? undefined : firstItem} type="button" role="menuitem" onClick={then(() => props.onAdd(date))}>
          予定を追加
        </button>
      </>
    );
  }

  return (
    <div
      ref={layerRef}
      className="calendar-context-menu"
      role="menu"
      inert={props.covered}
      style={{ left: menu.x, top: menu.y }}
      onClick={(click) => click.stopPropagation()}
      onMouseDown={(press) => press.stopPropagation()}
      onContextMenu={(inner) => inner.preventDefault()}
      onKeyDown={moveFocus}
    >
      {items}
    </div>
  );
}
