// @vitest-environment jsdom
import { StrictMode } from 'react';
import { describe, expect, it } from 'vitest';
import { newHarmonyTrack } from '../domain/harmony/model';
import type { HarmonyInput } from '../domain/harmony/voiceKeys';
import { tuningSettings } from '../testing/records';
import { act, render } from '../testing/render';
import { useHarmonyRenderer } from './HarmonyRenderer';
import type { HarmonyRendererInputs, HarmonyServices, HarmonyVoice } from './harmonyVoices';

const RATE = 100;

const INPUT: HarmonyInput = {
  analysisId: 'analysis-1',
  renderId: 'render-1',
  settings: tuningSettings(),
  key: { tonic: 'C', scale: 'major' },
  sampleRate: RATE,
  chords: [],
  chordNotes: [],
  holdNotes: [],
};

const INPUTS: HarmonyRendererInputs = {
  input: INPUT,
  tracks: [newHarmonyTrack([], 2, 'h-third')],
  markers: [],
  lead: { assetId: 'asset-1', sampleRate: RATE, length: 300 },
  model: null,
};

describe('useHarmonyRenderer', () => {
  // Development builds mount under strict mode, which runs every effect twice on one mount; a
  // renderer disposed by the first run must not be the one the voices are asked of.
  it('renders a voice when its effects run twice on one mount', async () => {
    let renders = 0;
    const services: HarmonyServices = {
      renderHarmony: async () => {
        renders += 1;
        return new Uint8Array(new Float32Array(300).fill(0.5).buffer);
      },
      harmonyFileAudio: async () => new Uint8Array(),
      alignImportedHarmony: async () => new Uint8Array(),
      decode: async (bytes) => [new Float32Array(bytes.slice().buffer)],
      makeBuffer: () => null,
    };
    let shown: HarmonyVoice[] = [];
    function Voices() {
      shown = useHarmonyRenderer(INPUTS, () => services);
      return null;
    }
    render(
      <StrictMode>
        <Voices />
      </StrictMode>,
    );
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(renders).toBeGreaterThan(0);
    expect(shown.map((voice) => voice.status)).toEqual(['ready']);
  });
});
