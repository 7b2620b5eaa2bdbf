import { describe, expect, it } from 'vitest';
import { FRAME_ACTIONS, frameAction, type ActionState, type ActionTarget, type FrameActionId } from './actions';

describe('frame actions', () => {
  const idle: ActionState = { inShell: true, hasRecording: true, held: false };
  // [state, the actions enabled in it]
  const cases: [string, ActionState, FrameActionId[]][] = [
    ['a recording, nothing held', idle, ['new', 'open', 'undo', 'redo', 'save', 'save-as', 'export']],
    ['no recording', { ...idle, hasRecording: false }, ['new', 'open', 'undo', 'redo', 'export']],
    ['a save or chooser holds the page', { ...idle, held: true }, ['undo', 'redo', 'export']],
    ['outside the desktop shell', { ...idle, inShell: false }, ['new', 'undo', 'redo', 'save', 'save-as', 'export']],
  ];
  it.each(cases)('enabled with %s', (_name, state, enabled) => {
    expect(FRAME_ACTIONS.filter((action) => action.enabled(state)).map((action) => action.id)).toEqual(enabled);
  });

  it('asks the page for exactly its own request', () => {
    const asked: string[] = [];
    const target: ActionTarget = {
      request: (action) => asked.push(`request ${action}`),
      history: (step) => asked.push(step),
      save: (saveAs) => asked.push(saveAs ? 'save as' : 'save'),
      openExport: () => asked.push('export'),
    };
    for (const action of FRAME_ACTIONS) action.perform(target);
    expect(asked).toEqual(['request new', 'request open', 'undo', 'redo', 'save', 'save as', 'export']);
    expect(frameAction('save-as').menuId).toBe('session-save-as');
  });
});
