import { base64Utf8, type ExportRequest, type ExportResult } from '../../domain/audio';
import { isDesktopShell } from '../bridge';
import { desktopRequired, invokeCommand, invokeRaw } from './invoke';

export const exportCommands = {
  exportAudio: (request: ExportRequest) => invokeCommand<ExportResult>('export_audio', request),
  /** The encoded file is handed over: a long one is moved to the request and left empty. */
  writeExport: async (bytes: Uint8Array | Blob, destinationPath: string, renderId: string) => {
    if (!isDesktopShell()) {
      throw desktopRequired('write_export', 'Open the desktop app to save exports.');
    }
    const headers = { 'x-destination': base64Utf8(destinationPath), 'x-render-id': base64Utf8(renderId) };
    return invokeRaw<ExportResult>('write_export', bytes, headers, true);
  },
};
