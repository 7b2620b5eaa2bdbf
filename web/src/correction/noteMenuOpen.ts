// Whether the roll a notes panel is drawn for has a note's menu open. The full notes panel steps
// aside for it: the menu holds the same controls, beside the panel they only repeat.
import { createContext } from 'react';

export const NoteMenuOpen = createContext(false);
