import { StoreProvider } from '../store';
import { Frame } from './Frame';

/** The page: its providers around the frame. */
export function App() {
  return (
    <StoreProvider>
      <Frame />
    </StoreProvider>
  );
}
