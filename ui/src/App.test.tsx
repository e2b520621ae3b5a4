import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, expect, test } from 'vitest';
import App from './App.tsx';
import { waitUntil } from './testing/domAsync.ts';

afterEach(() => {
  cleanup();
  localStorage.clear();
});

test('the page starts on the loading screen and opens the month of today', async () => {
  const { unmount } = render(<App />);
  expect(screen.getByText('カレンダーを整えています…')).toBeTruthy();
  const now = new Date();
  const month = `${now.getFullYear()}年 ${now.getMonth() + 1}月`;
  await waitUntil(() => screen.queryByText(month), 'the month of today');
  unmount();
});
