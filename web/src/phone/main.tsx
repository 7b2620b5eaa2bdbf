import 'virtual:theme.css';
import '../styles/kit.css';
import '../styles/roll.css';
import '../styles/notes.css';
import '../styles/phone.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { PhonePage } from './PhonePage';

// The phone edition is always dark; the desktop page's stored choice is not touched.
document.documentElement.setAttribute('data-theme', 'dark');

if ('serviceWorker' in navigator) {
  // Offline use where the host serves one; without it the page works the same.
  navigator.serviceWorker.register('./sw-phone.js').catch(() => undefined);
}

const root = document.getElementById('root');
if (root === null) throw new Error('The page has no #root element.');
createRoot(root).render(
  <StrictMode>
    <PhonePage />
  </StrictMode>,
);
