import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, expect, test } from 'vitest';
import App from './App.tsx';

afterEach(() => {
  cleanup();
  localStorage.clear();
});

test('the page starts on the loading screen and opens the month of today', async () => {
  const { unmount } = render(<App />);
  expect(screen.getByText('カレンダーを整えています…')).toBeTruthy();
  const now = new Date();
  expect(await screen.findByText(`${now.getFullYear()}年 ${now.getMonth() + 1}月`)).toBeTruthy();
  unmount();
});
