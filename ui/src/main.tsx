import { createRoot } from 'react-dom/client';
import './fonts.css';
import './index.css';
import App from './App.tsx';

const root = document.getElementById('root');
if (!root) throw new Error('#root is missing from index.html');
// No StrictMode: its development double mount would double the first load and the
// checks that run at once. The effects still clean up after themselves.
createRoot(root).render(<App />);
