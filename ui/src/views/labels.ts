import { keyParts, weekdayOfKey } from '../logic/dates.ts';
import { weekdayLabels } from '../logic/events.ts';
import type { DateKey } from '../logic/types.ts';

/** "5月3日（土）" for 2025-05-03. */
export function shortDateLabel(key: DateKey): string {
  const [, month, day] = keyParts(key);
  return `${month}月${day}日（${weekdayLabels[weekdayOfKey(key)]}）`;
}
