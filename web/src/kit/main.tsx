import 'virtual:theme.css';
import '../styles/kit.css';
import './kit.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { KitSheet } from './KitSheet';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <KitSheet />
  </StrictMode>,
);
