import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { expect, test } from 'vitest';
import App from './App.tsx';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

test('the root component mounts into the page', () => {
  const host = document.createElement('div');
  const root = createRoot(host);
  act(() => root.render(<App />));
  expect(host.textContent).toContain('Vellarin');
  act(() => root.unmount());
});
