// The export run's services on the page: the desktop service's commands and file dialog, the
// webview's decoder, the offline mix and the encoder worker.
import { DesktopService, FileDialogs } from '../../shell';
import { decodeChannels } from '../../song/decodeAudio';
import { EncoderClient, startEncoders } from './encoderClient';
import type { DecodedAudio, ExportServices } from './exportJob';
import { OfflineMix, prepareMix, SOURCE_PIECE_FRAMES } from './offlineMix';

/** Decodes at the recording's own rate, so the webview never resamples it. */
async function decodeAtRate(bytes: Uint8Array, sampleRate: number): Promise<DecodedAudio> {
  return { channels: await decodeChannels(bytes, sampleRate, { owned: true }), sampleRate };
}

export const PAGE_EXPORT_SERVICES: ExportServices = {
  originalAudio: (assetId) => DesktopService.originalAudio({ assetId }),
  correctedAudio: (renderId) => DesktopService.correctedAudio({ renderId }),
  exportAudio: (request) => DesktopService.exportAudio(request),
  writeExport: (bytes, destinationPath, renderId) => DesktopService.writeExport(bytes, destinationPath, renderId),
  pickDestination: (options) => FileDialogs.pickExportDestination(options),
  decode: decodeAtRate,
  prepareMix: (frames, sampleRate, effects) => prepareMix(frames, sampleRate, effects),
  mix: (sources, options, prepared) => OfflineMix(sources, options, SOURCE_PIECE_FRAMES, prepared),
  startEncoders: (format, seconds) => startEncoders(format, seconds),
  encode: (mix, format, ready) => EncoderClient(mix, format, { ready }),
  chainAudio: (renderId, chain) => DesktopService.vst3ChainAudio({ renderId, chain }),
  chainRender: (chain, audio, sidechain, handedOver) => DesktopService.vst3ChainRenderFloat(chain, audio, sidechain, handedOver),
};
