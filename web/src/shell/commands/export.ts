import { base64Utf8, type ExportRequest, type ExportResult } from '../../domain/audio';
import { isDesktopShell } from '../bridge';
import { desktopRequired, invokeCommand, invokeRaw } from './invoke';

export const exportCommands = {
  exportAudio: (request: ExportRequest) => invokeCommand<ExportResult>('export_audio', request),
  writeExport: async (bytes: Uint8Array, destinationPath: string, renderId: string) => {
    if (!isDesktopShell()) {
      throw desktopRequired('write_export', 'Open the desktop app to save exports.');
    }
    return invokeRaw<ExportResult>('write_export', bytes, {
      'x-destination': base64Utf8(destinationPath),
      'x-render-id': base64Utf8(renderId),
    });
  },
};
