import { createRoot } from 'react-dom/client';
import './fonts.css';
import './index.css';
import App from './App.tsx';
import type { CalendarViewProps } from './shared/contract.ts';

const root = document.getElementById('root');
if (!root) throw new Error('#root is missing from index.html');

// The browser tests build the page in the mode "e2e" to reach the root's operations;
// in any other build this branch is removed and nothing is exposed.
let onScreen: ((screen: CalendarViewProps) => void) | undefined;
if (import.meta.env.MODE === 'e2e') {
  const hook: { screen?: CalendarViewProps } = {};
  (window as { __vellarinE2E?: typeof hook }).__vellarinE2E = hook;
  onScreen = (screen) => {
    hook.screen = screen;
  };
}

// No StrictMode: its development double mount would double the first load and the
// checks that run at once. The effects still clean up after themselves.
createRoot(root).render(<App onScreen={onScreen} />);
