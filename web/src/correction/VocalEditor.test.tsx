// @vitest-environment jsdom
import type { ComponentProps, ReactElement } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it, vi } from 'vitest';
import type { PitchAnalysis } from '../domain/audio';
import { defaultSessionState, sessionReducer, type SessionAction, type SessionState } from '../domain/session';
import { createWorkGuard } from '../store/work';
import { act } from '../testing/render';
import { sungNote } from '../testing/records';
import type { NoteVolumeLane } from './NoteVolumeLane';
import type { PianoRollProps } from './roll/PianoRoll';
import { VocalEditor, type VocalEditorProps } from './VocalEditor';
import type { EditFrame } from './workflows';

// The roll is replaced by one that records the groups it is handed at each render.
const handed: PianoRollProps[] = [];
vi.mock('./roll/PianoRoll', () => ({
  PianoRoll: (props: PianoRollProps) => {
    handed.push(props);
    return null;
  },
}));

const CAPABLE = { import: true, analysis: true, tuning: true, playback: true, export: true };
const AUDIO = { assetId: 'asset-1', fileName: 'take.wav', format: 'wav' as const, durationSeconds: 4, sampleRateHz: 44100, channels: 1, bitDepth: 16 };
const ANALYSIS: PitchAnalysis = {
  analysisId: 'an-1', assetId: 'asset-1', frames: [], keyCandidates: [], warnings: [],
  notes: [sungNote('n1', 0, 1, 60), sungNote('n2', 1, 2, 62)],
};

function analysed(): SessionState {
  const state = sessionReducer(defaultSessionState(CAPABLE), { type: 'import/succeeded', audio: AUDIO });
  return sessionReducer(state, { type: 'analyse/succeeded', analysis: ANALYSIS });
}

// The notes' levels and selection are held by the parent's state, the same between renders.
const CHORD_NOTES = ['n1'];
const NOTES: VocalEditorProps['notes'] = { levels: [], levelsError: null, selectedIds: [], select: () => {} };

/** The editor's inputs as a parent makes them on each render: new handlers, the same values. */
function inputs(session: SessionState, position: number, playing = false): VocalEditorProps {
  const frame = { getState: () => session, dispatch: () => {}, guard: createWorkGuard() } as unknown as EditFrame;
  const savedView = null;
  return {
    session,
    frame,
    notes: NOTES,
    showLevelsError: true,
    onVolumePreview: () => {},
    notePanel: null,
    rollKey: 'an-1',
    view: { savedView, onViewChange: () => {} },
    edit: { onUndo: () => {}, onRedo: () => {}, onAnalyse: undefined },
    harmony: { harmonyChordNotes: CHORD_NOTES, harmonyHoldAvailable: true, onHarmonyChordNotes: () => {} },
    transport: { positionSeconds: position, playing, loopRange: null, onSeek: () => {}, currentPosition: () => position },
  };
}

describe('VocalEditor roll groups', () => {
  it('changes only the group whose parts changed, and keeps handlers calling the latest', () => {
    const root = createRoot(document.body.appendChild(document.createElement('div')));
    const session = analysed();
    act(() => root.render(<VocalEditor {...inputs(session, 0)} />));
    act(() => root.render(<VocalEditor {...inputs(session, 0)} />));
    const [first, same] = handed.splice(0);
    expect(same!.view).toBe(first!.view);
    expect(same!.edit).toBe(first!.edit);
    expect(same!.harmony).toBe(first!.harmony);
    expect(same!.transport).toBe(first!.transport);

    // A seek or play changes the transport group only.
    act(() => root.render(<VocalEditor {...inputs(session, 1.5, true)} />));
    const moved = handed.splice(0)[0]!;
    expect(moved.view).toBe(first!.view);
    expect(moved.edit).toBe(first!.edit);
    expect(moved.harmony).toBe(first!.harmony);
    expect(moved.transport).not.toBe(first!.transport);
    expect(moved.transport.positionSeconds).toBe(1.5);
    expect(moved.transport.currentPosition?.()).toBe(1.5);

    // An edit changes the edit group and what is drawn from the settings, not the transport.
    const edited = sessionReducer(session, { type: 'edit', settings: { ...session.settings, noteGain: [{ noteId: 'n1', gainDb: -3 }] } });
    act(() => root.render(<VocalEditor {...inputs(edited, 1.5, true)} />));
    const after = handed.splice(0)[0]!;
    expect(after.edit).not.toBe(first!.edit);
    expect(after.edit.noteGain).toEqual([{ noteId: 'n1', gainDb: -3 }]);
    expect(after.transport).toBe(moved.transport);

    // A handler that comes or goes is a change of the group it is in.
    const analysing = { ...inputs(edited, 1.5, true), edit: { onUndo: () => {}, onRedo: () => {}, onAnalyse: () => {} } };
    act(() => root.render(<VocalEditor {...analysing} />));
    const offered = handed.splice(0)[0]!;
    expect(after.edit.onAnalyse).toBeUndefined();
    expect(offered.edit.onAnalyse).toBeTypeOf('function');
    act(() => root.unmount());
  });

  it('gives a singer a volume lane without harmony marking: a drag becomes its note edit, nothing is heard live', () => {
    const root = createRoot(document.body.appendChild(document.createElement('div')));
    const session = analysed();
    const sent: SessionAction[] = [];
    const frame = {
      getState: () => session,
      dispatch: (action: SessionAction) => sent.push(action),
      guard: createWorkGuard(),
      generation: { current: 0 },
      previews: { preview: () => {}, cancel: () => {} },
      playback: { isPlaying: () => false, pause: () => {}, auditioning: () => false },
      setNotice: () => {},
    } as unknown as EditFrame;
    act(() => root.render(<VocalEditor {...inputs(session, 0)} frame={frame} harmony={undefined} onVolumePreview={null} />));
    const props = handed.splice(0)[0]!;
    expect(props.harmony).toBeUndefined();
    const lane = props.edit.lane?.({ start: 0, span: 4 }) as ReactElement<ComponentProps<typeof NoteVolumeLane>> | null | undefined;
    expect(lane?.props.notes.map((note) => note.id)).toEqual(['n1', 'n2']);
    lane!.props.onPreview([{ noteId: 'n1', gainDb: 2 }]);
    expect(sent).toEqual([]);
    lane!.props.onCommit([{ noteId: 'n1', gainDb: 2 }]);
    expect(sent).toEqual([{ type: 'edit', settings: { ...session.settings, noteGain: [{ noteId: 'n1', gainDb: 2 }] }, group: null }]);
    act(() => root.unmount());
  });
});
