// Plug-in chains, offline and streamed.
import { requestFrame, type FloatAudio } from '../../domain/audio';
import { isDesktopShell, type SendOptions } from '../bridge';
import type {
  ChainAudioRequest,
  ChainSpec,
  GraphReport,
  OpenResult,
  PluginInfo,
  Vst3JobRequest,
} from '../records';
import { floatWavBody } from '../requestBody';
import { desktopRequired, invokeCommand, invokeRaw, invokeRawBytes } from './invoke';

export const chainCommands = {
  vst3Plugins: (refresh = false) => invokeCommand<PluginInfo[]>('vst3_plugins', { refresh }),
  vst3ChainAudio: (request: ChainAudioRequest) =>
    invokeCommand<Uint8Array>('vst3_chain_audio', request),
  vst3ChainRender: async (chain: ChainSpec, audio: Uint8Array, sidechain?: Uint8Array) => {
    if (!isDesktopShell()) {
      throw desktopRequired('vst3_chain_render', 'Plugin chains run in the desktop app.');
    }
    return invokeRaw<Uint8Array>('vst3_chain_render', requestFrame(chain, audio, sidechain), undefined, true);
  },
  /**
   * `vst3ChainRender` of float audio, its WAVs written straight into the request (a song's in a
   * worker); the caller's samples stay as they are, unless the audio is `handedOver` (made for
   * this render alone), whose channels may be moved to the worker and left empty.
   */
  vst3ChainRenderFloat: async (chain: ChainSpec, audio: FloatAudio, sidechain?: FloatAudio, handedOver = false) => {
    if (!isDesktopShell()) {
      throw desktopRequired('vst3_chain_render', 'Plugin chains run in the desktop app.');
    }
    // The processed song comes back as long as it went: a worker reads it.
    return invokeRawBytes('vst3_chain_render', await floatWavBody(chain, audio, sidechain, handedOver), true);
  },
  openVst3Stream: (sampleRate: number, chain: ChainSpec) =>
    invokeCommand<OpenResult>('vst3_stream_open', { sampleRate, chain }),
  updateVst3Graph: (id: number, chain: ChainSpec) =>
    invokeCommand<GraphReport>('vst3_stream_graph', { id, chain }),
  editVst3Stream: (id: number, slot: string) =>
    invokeCommand<string>('vst3_stream_editor', { id, slot }),
  snapshotVst3Stream: (id: number) =>
    invokeCommand<Record<string, string>>('vst3_stream_snapshot', { id }),
  closeVst3Stream: (id: number, options?: SendOptions) => invokeCommand<void>('vst3_stream_close', { id }, undefined, options),
  vst3Audio: (request: Vst3JobRequest) => invokeCommand<Uint8Array>('vst3_audio', request),
  editVst3: (request: Vst3JobRequest) => invokeCommand<string | null>('vst3_edit', request),
};
