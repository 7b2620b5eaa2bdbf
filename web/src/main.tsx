import 'virtual:theme.css';
import './styles/kit.css';
import './styles/main.css';
import './styles/studio.css';
import './styles/roll.css';
import './styles/notes.css';
import './styles/chain.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppRoot } from './app/AppRoot';
import { applyTheme, readTheme } from './app/theme';

// The stored theme goes on before anything is drawn, so the page never flashes the other one.
applyTheme(readTheme());

const root = document.getElementById('root');
if (root === null) {
  throw new Error('The page has no #root element.');
}
createRoot(root).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
