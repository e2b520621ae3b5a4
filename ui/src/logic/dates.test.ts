import holidayJp from '@holiday-jp/holiday_jp';
import { describe, expect, test } from 'vitest';
import {
  addDays,
  addMonths,
  buildMonthGrid,
  dayNumber,
  daysBetween,
  holidayNamesBetween,
  keyOfDayNumber,
  longDayLabel,
  monthTitle,
  monthsBetween,
  parseDateKey,
  sameWeekdayOfMonth,
  toDateKey,
  todayInfo,
  weekdayOfKey,
} from './dates.ts';

describe('date keys', () => {
  test.each([
    ['2024-02-28', 1, '2024-02-29'],
    ['2024-12-31', 1, '2025-01-01'],
    ['2025-03-01', -1, '2025-02-28'],
    // The spring-forward day in New York must not eat or double a day.
    ['2025-03-08', 2, '2025-03-10'],
    ['2025-11-01', 3, '2025-11-04'],
  ])('addDays(%s, %i) = %s', (key, n, expected) => {
    expect(addDays(key, n)).toBe(expected);
  });

  test('day numbers, distances and weekdays', () => {
    expect(dayNumber('1970-01-01')).toBe(0);
    expect(dayNumber('1969-12-31')).toBe(-1);
    expect(daysBetween('2025-01-01', '2025-03-01')).toBe(59);
    expect(daysBetween('2025-03-01', '2025-01-01')).toBe(0);
    expect(monthsBetween('2024-11-30', '2025-02-01')).toBe(3);
    expect(monthsBetween('2025-02-01', '2024-11-30')).toBe(-3);
    expect([weekdayOfKey('1970-01-01'), weekdayOfKey('2026-02-01'), weekdayOfKey('1969-12-28')]).toEqual([4, 0, 0]);
  });

  test('day numbers and keys agree with the calendar of Date.UTC from year 0 to 4000', () => {
    for (let n = -719528; n <= 741000; n += 997) {
      const key = keyOfDayNumber(n);
      const utc = new Date(n * 86_400_000);
      expect(key).toBe(utc.toISOString().slice(0, 10));
      expect(dayNumber(key)).toBe(n);
    }
  });

  test('same weekday of the month compares weekday and seven-day block', () => {
    expect(sameWeekdayOfMonth('2025-01-14', '2025-02-11')).toBe(true); // 2nd Tuesdays
    expect(sameWeekdayOfMonth('2025-01-07', '2025-02-11')).toBe(false); // 1st vs 2nd Tuesday
    expect(sameWeekdayOfMonth('2025-01-29', '2025-04-30')).toBe(true); // 5th Wednesdays
  });

  test('local dates and keys round-trip at local midnight', () => {
    const date = parseDateKey('2025-03-09');
    expect([date.getFullYear(), date.getMonth(), date.getDate(), date.getHours()]).toEqual([2025, 2, 9, 0]);
    expect(toDateKey(date)).toBe('2025-03-09');
    expect(toDateKey(new Date(2025, 0, 5, 23, 59))).toBe('2025-01-05');
  });
});

describe('month view', () => {
  test('a February that starts on a Sunday starts the grid on the 1st and ends with 14 March days', () => {
    const grid = buildMonthGrid(new Date(2026, 1, 17), new Date(2026, 1, 3, 15, 0));
    expect(grid).toHaveLength(42);
    expect(grid[0].dateKey).toBe('2026-02-01');
    expect(grid.slice(28).every((cell) => cell.dateKey.startsWith('2026-03') && !cell.isCurrentMonth)).toBe(true);
    expect(grid.filter((cell) => cell.isToday).map((cell) => cell.dateKey)).toEqual(['2026-02-03']);
    expect(grid.every((cell) => cell.date.getHours() === 0)).toBe(true);
  });

  test('a month starting mid-week begins on the Sunday before and runs 42 consecutive days', () => {
    const grid = buildMonthGrid(new Date(2025, 10, 1), new Date(2020, 0, 1));
    expect(grid[0].dateKey).toBe('2025-10-26');
    expect(grid[41].dateKey).toBe('2025-12-06');
    expect(grid.filter((cell) => cell.isCurrentMonth)).toHaveLength(30);
    expect(grid.some((cell) => cell.isToday)).toBe(false);
    for (let i = 1; i < 42; i += 1) expect(grid[i].dateKey).toBe(addDays(grid[i - 1].dateKey, 1));
  });

  test('titles, labels, today and month steps', () => {
    expect(monthTitle(new Date(2025, 0, 31))).toBe('2025年 1月');
    expect(longDayLabel(new Date(2025, 4, 5))).toBe('5月5日月曜日');
    const today = todayInfo(new Date(2025, 6, 19, 23, 30));
    expect(today.dateKey).toBe('2025-07-19');
    expect(toDateKey(today.displayMonth)).toBe('2025-07-01');
    expect(toDateKey(addMonths(new Date(2025, 0, 31), 1))).toBe('2025-02-01');
    expect(toDateKey(addMonths(new Date(2025, 0, 31), -13))).toBe('2023-12-01');
  });
});

describe('holidays', () => {
  test('are keyed by their own date in every time zone, both ends included', () => {
    const names = holidayNamesBetween(new Date(2025, 0, 1), new Date(2025, 1, 11));
    expect(names).toEqual({
      '2025-01-01': '元日',
      '2025-01-13': '成人の日',
      '2025-02-11': '建国記念の日',
    });
  });

  test('substitute holidays keep the table name, and days outside the table have none', () => {
    expect(holidayNamesBetween(new Date(2025, 4, 6), new Date(2025, 4, 6))).toEqual({
      '2025-05-06': 'こどもの日 振替休日',
    });
    expect(holidayNamesBetween(new Date(1969, 0, 1), new Date(1969, 11, 31))).toEqual({});
    expect(holidayNamesBetween(new Date(2051, 0, 1), new Date(2051, 11, 31))).toEqual({});
  });

  test('name every day of the package table and no other (scripts/make-holiday-names.mjs rewrites them)', () => {
    const names = holidayNamesBetween(new Date(1900, 0, 1), new Date(2200, 0, 1));
    const expected = Object.fromEntries(
      Object.entries(holidayJp.holidays as Record<string, { name: string }>).map(([date, holiday]) => [date, holiday.name]),
    );
    expect(names).toEqual(expected);
    expect(Object.keys(names)).toEqual(Object.keys(expected).sort());
  });
});
