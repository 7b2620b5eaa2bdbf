import type { ImportedHarmonyRequest } from '../../domain/audio';
import { channelArgument, isDesktopShell, openProgressChannel } from '../bridge';
import type { HarmonyFileRequest, HarmonyRenderRequest, HarmonyRenderStats } from '../records';
import { floatWavBody } from '../requestBody';
import { invokeCommand, invokeRaw, invokeStream, withCleanSettings } from './invoke';

export const harmonyCommands = {
  renderHarmony: (request: HarmonyRenderRequest, onStats?: (stats: HarmonyRenderStats) => void) => {
    if (!isDesktopShell()) {
      return invokeCommand<Uint8Array>('render_harmony', withCleanSettings(request));
    }
    const channel = openProgressChannel((message) => onStats?.(message as HarmonyRenderStats));
    return invokeCommand<Uint8Array>('render_harmony', withCleanSettings(request), {
      stats: channelArgument(channel),
    });
  },
  /** A native voice's WAV as it arrives, for reading straight into the buffer that plays it. */
  renderHarmonyStream: (request: HarmonyRenderRequest, onStats?: (stats: HarmonyRenderStats) => void) => {
    const channel = openProgressChannel((message) => onStats?.(message as HarmonyRenderStats));
    return invokeStream('render_harmony', withCleanSettings(request), { stats: channelArgument(channel) });
  },
  /** The voice's samples as a float WAV written straight into the request (a song's in a worker). */
  alignImportedHarmony: async (
    request: ImportedHarmonyRequest,
    samples: ArrayLike<number>,
    sampleRateHz: number,
  ) =>
    invokeRaw<Uint8Array>(
      'render_imported_harmony',
      await floatWavBody(withCleanSettings(request), { channels: [samples], sampleRate: sampleRateHz }),
      undefined,
      true,
    ),
  importHarmonyFile: (request: HarmonyFileRequest) =>
    invokeCommand<void>('import_harmony_file', request),
  harmonyFileAudio: (fileId: string) => invokeCommand<Uint8Array>('harmony_file_audio', { fileId }),
};
