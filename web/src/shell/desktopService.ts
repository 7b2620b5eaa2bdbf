// The page's only way to reach the back end: one method per command. Every failure reaching a
// caller is an AppError-shaped value, except rvcHarmony's, which carries only its message.
import {
  BACKEND_UNAVAILABLE_MESSAGE,
  BROWSER_PREVIEW_MESSAGE,
  base64Utf8,
  cleanSettings,
  floatWav,
  isErrorCode,
  newRvcJobId,
  requestFrame,
  type AnalyseRequest,
  type AppError,
  type AppStatus,
  type AudioMetadata,
  type CorrectedAudio,
  type ExportRequest,
  type ExportResult,
  type ImportRequest,
  type ImportedHarmonyRequest,
  type NoteLevel,
  type NoteTiming,
  type PitchAnalysis,
  type TuneRequest,
} from '../domain/audio';
import {
  channelArgument,
  isDesktopShell,
  listenToEvent,
  openProgressChannel,
  sendCommand,
} from './bridge';
import type {
  ChainAudioRequest,
  ChainSpec,
  GraphReport,
  HarmonyFileRequest,
  HarmonyRenderRequest,
  HarmonyRenderStats,
  ImportVocalRequest,
  NotePreviewRequest,
  OpenResult,
  PluginInfo,
  PreparedReply,
  RegionHints,
  RenderRequest,
  RvcProgress,
  RvcStatus,
  SaveRequest,
  StagedBacking,
  Vst3JobRequest,
} from './records';

function hasStringMember(value: object, key: string): boolean {
  return typeof (value as Record<string, unknown>)[key] === 'string';
}

/**
 * Any failure as an AppError: a well-formed error value keeps exactly its three fields; anything
 * else (the shell's text refusals, a lost connection) means the service could not be reached.
 */
export function normaliseError(failure: unknown, operation: string): AppError {
  if (
    typeof failure === 'object' &&
    failure !== null &&
    hasStringMember(failure, 'message') &&
    hasStringMember(failure, 'operation') &&
    isErrorCode((failure as Record<string, unknown>).code)
  ) {
    const error = failure as AppError;
    return { code: error.code, operation: error.operation, message: error.message };
  }
  return { code: 'backend_unavailable', operation, message: BACKEND_UNAVAILABLE_MESSAGE };
}

function desktopRequired(operation: string, message: string): AppError {
  return { code: 'desktop_required', operation, message };
}

/** Sends a command with JSON arguments: {request, ...extras}, the extras alone, or nothing. */
export async function invokeCommand<T>(
  command: string,
  request?: unknown,
  extras?: Record<string, unknown>,
): Promise<T> {
  if (!isDesktopShell()) throw desktopRequired(command, BROWSER_PREVIEW_MESSAGE);
  const args = request === undefined ? extras : { request, ...extras };
  try {
    return (await sendCommand(command, { kind: 'json', args })) as T;
  } catch (failure) {
    throw normaliseError(failure, command);
  }
}

async function invokeRaw<T>(
  command: string,
  bytes: Uint8Array,
  headers?: Record<string, string>,
): Promise<T> {
  try {
    return (await sendCommand(command, { kind: 'raw', bytes, headers })) as T;
  } catch (failure) {
    throw normaliseError(failure, command);
  }
}

function withCleanSettings<R extends { settings: TuneRequest['settings'] }>(request: R): R {
  return { ...request, settings: cleanSettings(request.settings) };
}

export class CancelledError extends Error {
  constructor() {
    super('Cancelled');
    this.name = 'CancelledError';
  }
}

async function rvcHarmony(
  voice: Uint8Array,
  modelKey: string,
  signal: AbortSignal,
  hints: RegionHints,
  onProgress?: (progress: RvcProgress) => void,
): Promise<Uint8Array> {
  const jobId = newRvcJobId();
  if (signal.aborted) throw new CancelledError();
  let cancelSent = false;
  const onAbort = () => {
    if (cancelSent) return;
    cancelSent = true;
    invokeCommand('cancel_rvc', { jobId }).catch(() => {});
  };
  signal.addEventListener('abort', onAbort);
  let stopListening: () => void = () => {};
  try {
    stopListening = listenToEvent('rvc-progress', (payload) => {
      const event = payload as { jobId?: unknown; progress?: RvcProgress } | null;
      if (event?.jobId !== jobId || signal.aborted) return;
      if (onProgress !== undefined && event.progress !== undefined) onProgress(event.progress);
    });
    if (signal.aborted) throw new CancelledError();
    return await invokeRaw<Uint8Array>('rvc_harmony', requestFrame(hints, voice), {
      'x-rvc-job': jobId,
      'x-rvc-model': modelKey,
    });
  } catch (failure) {
    if (failure instanceof CancelledError) throw failure;
    throw new Error(normaliseError(failure, 'rvc_harmony').message);
  } finally {
    stopListening();
    signal.removeEventListener('abort', onAbort);
  }
}

const utf8Decoder = new TextDecoder();

export const DesktopService = {
  status: () => invokeCommand<AppStatus>('app_status'),
  cancel: () => invokeCommand<void>('cancel_job'),
  closeApp: () => invokeCommand<void>('close_app'),

  importAudio: (request: ImportRequest) => invokeCommand<AudioMetadata>('import_audio', request),
  previewAudio: (request: ImportRequest) => invokeCommand<Uint8Array>('preview_audio', request),
  originalAudio: (request: AnalyseRequest) => invokeCommand<Uint8Array>('original_audio', request),
  analyse: (request: AnalyseRequest) => invokeCommand<PitchAnalysis>('analyse_audio', request),
  foldedPitch: (analysisId: string) =>
    invokeCommand<PitchAnalysis | null>('folded_pitch', { analysisId }),

  tune: (request: TuneRequest) =>
    invokeCommand<CorrectedAudio>('tune_audio', withCleanSettings(request)),
  correctedAudio: (request: RenderRequest) => invokeCommand<Uint8Array>('corrected_audio', request),
  noteLevels: (request: TuneRequest) =>
    invokeCommand<NoteLevel[]>('note_levels', withCleanSettings(request)),
  resolveNoteTiming: (request: TuneRequest) =>
    invokeCommand<NoteTiming[]>('resolve_note_timing', withCleanSettings(request)),
  previewNote: (request: NotePreviewRequest) =>
    invokeCommand<Uint8Array>('preview_note', withCleanSettings(request)),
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

  renderHarmony: (request: HarmonyRenderRequest, onStats?: (stats: HarmonyRenderStats) => void) => {
    if (!isDesktopShell()) {
      return invokeCommand<Uint8Array>('render_harmony', withCleanSettings(request));
    }
    const channel = openProgressChannel((message) => onStats?.(message as HarmonyRenderStats));
    return invokeCommand<Uint8Array>('render_harmony', withCleanSettings(request), {
      stats: channelArgument(channel),
    });
  },
  alignImportedHarmony: (
    request: ImportedHarmonyRequest,
    samples: ArrayLike<number>,
    sampleRateHz: number,
  ) =>
    invokeRaw<Uint8Array>(
      'render_imported_harmony',
      requestFrame(withCleanSettings(request), floatWav([samples], sampleRateHz)),
    ),

  importVocalTrack: (request: ImportVocalRequest) =>
    invokeCommand<AudioMetadata>('import_vocal_track', request),
  removeVocalTrack: (id: string) => invokeCommand<void>('remove_vocal_track', { id }),

  saveSession: (request: SaveRequest) => invokeCommand<void>('save_session', request),
  prepareSession: async (path: string) => {
    const bytes = await invokeCommand<Uint8Array>('prepare_session', { path });
    try {
      return JSON.parse(utf8Decoder.decode(bytes)) as PreparedReply;
    } catch (failure) {
      throw normaliseError(failure, 'prepare_session');
    }
  },
  preparedBacking: (ticket: string) => invokeCommand<Uint8Array>('prepared_backing', { ticket }),
  activateSession: (ticket: string) => invokeCommand<void>('activate_session', { ticket }),
  stageBacking: async (bytes: Uint8Array) => {
    if (!isDesktopShell()) {
      throw desktopRequired('stage_backing', 'Open the desktop app to save sessions.');
    }
    return invokeRaw<StagedBacking>('stage_backing', bytes);
  },
  importHarmonyFile: (request: HarmonyFileRequest) =>
    invokeCommand<void>('import_harmony_file', request),
  harmonyFileAudio: (fileId: string) => invokeCommand<Uint8Array>('harmony_file_audio', { fileId }),

  vst3Plugins: (refresh = false) => invokeCommand<PluginInfo[]>('vst3_plugins', { refresh }),
  vst3ChainAudio: (request: ChainAudioRequest) =>
    invokeCommand<Uint8Array>('vst3_chain_audio', request),
  vst3ChainRender: async (chain: ChainSpec, audio: Uint8Array, sidechain?: Uint8Array) => {
    if (!isDesktopShell()) {
      throw desktopRequired('vst3_chain_render', 'Plugin chains run in the desktop app.');
    }
    return invokeRaw<Uint8Array>('vst3_chain_render', requestFrame(chain, audio, sidechain));
  },
  openVst3Stream: (sampleRate: number, chain: ChainSpec) =>
    invokeCommand<OpenResult>('vst3_stream_open', { sampleRate, chain }),
  updateVst3Graph: (id: number, chain: ChainSpec) =>
    invokeCommand<GraphReport>('vst3_stream_graph', { id, chain }),
  editVst3Stream: (id: number, slot: string) =>
    invokeCommand<string>('vst3_stream_editor', { id, slot }),
  snapshotVst3Stream: (id: number) =>
    invokeCommand<Record<string, string>>('vst3_stream_snapshot', { id }),
  closeVst3Stream: (id: number) => invokeCommand<void>('vst3_stream_close', { id }),
  vst3Audio: (request: Vst3JobRequest) => invokeCommand<Uint8Array>('vst3_audio', request),
  editVst3: (request: Vst3JobRequest) => invokeCommand<string | null>('vst3_edit', request),

  rvcStatus: () => invokeCommand<RvcStatus | null>('rvc_status'),
  configureRvc: (path: string) => invokeCommand<RvcStatus>('configure_rvc', { path }),
  rvcHarmony,
};

export type DesktopServiceApi = typeof DesktopService;
