import { afterEach, describe, expect, it, vi } from 'vitest';
import type { TuningSettings } from '../domain/audio';
import { emptyChain, toChainSpec } from '../domain/chain';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { TOKEN_REFUSAL, isDesktopShell } from './bridge';
import { DesktopService, invokeCommand, normaliseError } from './desktopService';
import { FileDialogs } from './fileDialogs';
import { bytesReply, installShell, jsonReply } from './testBridge';
import { until } from '../testing/until';
import { stubWorkers } from '../testing/workerStub';
import type { SendRequest, SentAnswer } from './sendElsewhere';

afterEach(() => {
  vi.unstubAllGlobals();
});

const UNREACHABLE = {
  code: 'backend_unavailable',
  operation: 'tune_audio',
  message: 'The desktop service could not be reached.',
};

describe('normaliseError', () => {
  const busy = { code: 'busy', operation: 'processing', message: 'Another audio operation is still running.' };
  const cases: [string, unknown, unknown][] = [
    ['an AppError keeps its three fields only', { ...busy, extra: 1, stack: 'x' }, busy],
    ['a page-only code is kept', { code: 'desktop_required', operation: 'o', message: 'm' },
      { code: 'desktop_required', operation: 'o', message: 'm' }],
    ['a shell text refusal', 'Command tune_audio not found', UNREACHABLE],
    ['an argument-reading refusal', 'invalid args `request` for command `tune_audio`: missing field', UNREACHABLE],
    ['a plain Error without a code', new Error('fetch failed'), UNREACHABLE],
    ['an unknown code', { code: 'exploded', operation: 'x', message: 'm' }, UNREACHABLE],
    ['a message that is not text', { code: 'io', operation: 'x', message: 3 }, UNREACHABLE],
    ['an operation that is not text', { code: 'io', operation: null, message: 'm' }, UNREACHABLE],
    ['null', null, UNREACHABLE],
    ['the refusal of a token the page has, which the service did answer', 'This request lacks the token of this run of Varelune.',
      { ...UNREACHABLE, message: 'This address is from an earlier start of Varelune. Open the address it printed last.' }],
  ];
  it.each(cases)('%s', (_name, failure, expected) => {
    installShell(() => jsonReply(null), { kind: 'serve', token: 't' });
    expect(normaliseError(failure, 'tune_audio')).toEqual(expected);
  });

  it('knows the token refusal by the very text serve mode sends', () => {
    const header = readFileSync(resolve(__dirname, '../../../app/src/shell/serve.h'), 'utf8');
    expect(header).toContain(`TOKEN_TEXT = "${TOKEN_REFUSAL}";`);
  });

  it('words the refusal of a missing token as the toolbar does', () => {
    installShell(() => jsonReply(null), { kind: 'serve' });
    expect(normaliseError('This request lacks the token of this run of Varelune.', 'save_session').message).toBe(
      'This address lacks the token of this run of Varelune. Open the address it printed last.',
    );
  });
});

const settings: TuningSettings = {
  profile: 'natural',
  preserveFormants: true,
  preserveVibrato: false,
  keyOverride: null,
  correctionAmount: 1,
  correctionSpeedMs: 20,
  noteOverrides: [],
  markers: [{ id: 'm1', label: 'Verse', seconds: 1 }],
  noteGain: [
    { noteId: 'n-2', gainDb: 0 },
    { noteId: 'n-1', gainDb: 2 },
  ],
};

describe('outside the desktop shell', () => {
  it('is a browser preview and sends nothing', async () => {
    const fetchSpy = vi.fn();
    vi.stubGlobal('fetch', fetchSpy);
    expect(isDesktopShell()).toBe(false);
    await expect(DesktopService.tune({ analysisId: 'a', settings })).rejects.toEqual({
      code: 'desktop_required',
      operation: 'tune_audio',
      message: 'This is a browser preview. Open the desktop app to connect to its local service.',
    });
    const own: [() => Promise<unknown>, string, string][] = [
      [() => DesktopService.writeExport(new Uint8Array(1), '/x.wav', 'r'), 'write_export', 'Open the desktop app to save exports.'],
      [() => DesktopService.stageBacking(new Uint8Array(1)), 'stage_backing', 'Open the desktop app to save sessions.'],
      [() => DesktopService.vst3ChainRender(toChainSpec(emptyChain()), new Uint8Array(1)), 'vst3_chain_render', 'Plugin chains run in the desktop app.'],
      [() => FileDialogs.pickImportFile(), 'pick_import_file', 'Open the desktop app to import local audio.'],
      [() => FileDialogs.pickHarmonyFile(), 'pick_harmony_file', 'Open the desktop app to import local audio.'],
    ];
    for (const [call, operation, message] of own) {
      await expect(call()).rejects.toEqual({ code: 'desktop_required', operation, message });
    }
    // No shell check of its own: the missing bridge is the failure.
    await expect(DesktopService.alignImportedHarmony(
      { analysisId: 'a', settings, voiceKey: 'v', chords: [], chordNotes: [] }, [0], 44100,
    )).rejects.toMatchObject({ code: 'backend_unavailable', operation: 'render_imported_harmony' });
    expect(fetchSpy).not.toHaveBeenCalled();
  });
});

describe('inside the desktop shell', () => {
  it('is the shell in the window and in serve mode', () => {
    installShell(() => jsonReply(null), { kind: 'serve' });
    expect(isDesktopShell()).toBe(true);
  });

  it('posts {request} with cleaned settings and resolves with the JSON reply', async () => {
    const render = { renderId: 'render-3' };
    const shell = installShell(() => jsonReply(render));
    await expect(DesktopService.tune({ analysisId: 'analysis-2', settings })).resolves.toEqual(render);
    expect(shell.sent).toHaveLength(1);
    const [sent] = shell.sent;
    expect(sent!.command).toBe('tune_audio');
    expect(sent!.headers['content-type']).toBe('application/json');
    expect(sent!.json).toEqual({
      request: {
        analysisId: 'analysis-2',
        settings: {
          profile: 'natural', preserveFormants: true, preserveVibrato: false, keyOverride: null,
          correctionAmount: 1, correctionSpeedMs: 20, noteOverrides: [],
          noteGain: [{ noteId: 'n-1', gainDb: 2 }],
        },
      },
    });
  });

  it('sends no request for a command without arguments, and the defaults of the helpers', async () => {
    const shell = installShell(() => jsonReply(null));
    await DesktopService.cancel();
    await DesktopService.vst3Plugins();
    await DesktopService.foldedPitch('analysis-1');
    await DesktopService.removeVocalTrack('singer-1');
    expect(shell.sent.map((s) => [s.command, s.json])).toEqual([
      ['cancel_job', {}],
      ['vst3_plugins', { request: { refresh: false } }],
      ['folded_pitch', { request: { analysisId: 'analysis-1' } }],
      ['remove_vocal_track', { request: { id: 'singer-1' } }],
    ]);
  });

  it('sends the serve token from the bridge or from the address fragment', async () => {
    let shell = installShell(() => jsonReply(null), { kind: 'serve', token: 'from-bridge' });
    await DesktopService.status();
    expect(shell.sent[0]!.headers['x-varelune-token']).toBe('from-bridge');
    vi.unstubAllGlobals();
    vi.stubGlobal('location', { hash: '#token=from-hash' });
    shell = installShell(() => jsonReply(null), { kind: 'serve' });
    await DesktopService.status();
    expect(shell.sent[0]!.headers['x-varelune-token']).toBe('from-hash');
  });

  it('names its page on every call, and sends a close that outlives the page when told', async () => {
    const shell = installShell(() => jsonReply(null), { kind: 'serve', token: 't', page: 'ab12' });
    await DesktopService.status();
    await DesktopService.closeVst3Stream(4);
    await DesktopService.closeVst3Stream(5, { keepalive: true });
    expect(shell.sent.map((s) => [s.command, s.headers['x-varelune-page'], s.keepalive ?? false])).toEqual([
      ['app_status', 'ab12', false],
      ['vst3_stream_close', 'ab12', false],
      ['vst3_stream_close', 'ab12', true],
    ]);
  });

  it('normalises rejections under the command name', async () => {
    const busy = { code: 'busy', operation: 'processing', message: 'Another audio operation is still running.' };
    const replies = [jsonReply(busy, 409), jsonReply('Command tune_audio not allowed by ACL', 403)];
    installShell(() => replies.shift()!);
    await expect(DesktopService.tune({ analysisId: 'a', settings })).rejects.toEqual(busy);
    await expect(DesktopService.tune({ analysisId: 'a', settings })).rejects.toEqual(UNREACHABLE);
    vi.stubGlobal('fetch', vi.fn(async () => { throw new TypeError('Failed to fetch'); }));
    await expect(invokeCommand('app_status')).rejects.toMatchObject({
      code: 'backend_unavailable', operation: 'app_status',
    });
  });

  it('tells the bridge at once of a command refused for its token, sent from the page or another thread', async () => {
    const refusal = () => jsonReply('This request lacks the token of this run of Varelune.', 403);
    const shell = installShell((sent) => (sent.command === 'tune_audio' ? jsonReply('Command tune_audio not allowed by ACL', 403) : refusal()), {
      kind: 'serve', token: 't',
    });
    await expect(DesktopService.tune({ analysisId: 'a', settings })).rejects.toEqual(UNREACHABLE);
    expect(shell.refusedTokens).toEqual([]);
    await expect(DesktopService.status()).rejects.toMatchObject({ code: 'backend_unavailable' });
    expect(shell.refusedTokens).toEqual(['t']);
    const elsewhere = DesktopService.originalAudioElsewhere({ assetId: 'asset-1' }, async () => ({
      kind: 'rejected' as const, seq: 0, rejected: 'This request lacks the token of this run of Varelune.',
    }));
    await expect(elsewhere).rejects.toMatchObject({ code: 'backend_unavailable' });
    expect(shell.refusedTokens).toEqual(['t', 't']);
  });

  it('hands byte replies over as bytes and decodes the prepared session', async () => {
    const reply = { ticket: 't-1', manifest: { version: 1 } };
    const replies = [
      bytesReply(new Uint8Array([1, 2, 3])),
      bytesReply(new TextEncoder().encode(JSON.stringify(reply))),
    ];
    installShell(() => replies.shift()!);
    expect(await DesktopService.correctedAudio({ renderId: 'r' })).toEqual(new Uint8Array([1, 2, 3]));
    expect(await DesktopService.prepareSession('/s.vlsession')).toEqual(reply);
  });

  it('hands a byte reply over as it arrives when asked for a stream, and refuses what is not bytes', async () => {
    const replies = [
      bytesReply(new Uint8Array([4, 5, 6])),
      jsonReply({ code: 'invalid_input', operation: 'corrected_audio', message: 'No such render.' }, 400),
      jsonReply({ renderId: 'r' }),
    ];
    const shell = installShell(() => replies.shift()!);
    const stream = await DesktopService.correctedAudioStream({ renderId: 'r' });
    expect(new Uint8Array(await new Response(stream).arrayBuffer())).toEqual(new Uint8Array([4, 5, 6]));
    expect(shell.sent[0]!.json).toEqual({ request: { renderId: 'r' } });
    await expect(DesktopService.correctedAudioStream({ renderId: 'x' })).rejects.toEqual({
      code: 'invalid_input', operation: 'corrected_audio', message: 'No such render.',
    });
    await expect(DesktopService.originalAudioStream({ assetId: 'a' })).rejects.toMatchObject({ code: 'backend_unavailable', operation: 'original_audio' });
  });

  it('sends exports as raw bytes with Base64 header fields, an empty render id for the original', async () => {
    const shell = installShell(() => jsonReply({ outputPath: '/ö.mp3', renderId: '' }));
    await DesktopService.writeExport(new Uint8Array([9, 8]), '/home/zoë/Mix.mp3', '');
    const [sent] = shell.sent;
    expect(sent!.command).toBe('write_export');
    expect(sent!.headers['content-type']).toBe('application/octet-stream');
    expect(sent!.headers['x-destination']).toBe('L2hvbWUvem/Dqy9NaXgubXAz');
    expect(sent!.headers['x-render-id']).toBe('');
    expect(sent!.bytes).toEqual(new Uint8Array([9, 8]));
  });

  it('frames the imported harmony with cleaned settings and a mono float WAV', async () => {
    const shell = installShell(() => bytesReply(new Uint8Array()));
    await DesktopService.alignImportedHarmony(
      { analysisId: 'a', settings, voiceKey: 'v', chords: [], chordNotes: ['n-1'] }, [0.5, -0.5], 44100,
    );
    const bytes = shell.sent[0]!.bytes!;
    const view = new DataView(bytes.buffer);
    const j = view.getUint32(0, true);
    const record = JSON.parse(new TextDecoder().decode(bytes.subarray(4, 4 + j)));
    expect(record.settings).not.toHaveProperty('markers');
    expect(record.settings.noteGain).toEqual([{ noteId: 'n-1', gainDb: 2 }]);
    expect(view.getUint32(4 + j, true)).toBe(44 + 8);
    expect(bytes.length).toBe(8 + j + 52);
  });

  it('creates and sends a progress channel for every harmony render, with or without a callback', async () => {
    let shell = installShell((sent) => {
      const id = (sent.json as { stats: { __varelune_channel: number } }).stats.__varelune_channel;
      shell.channelMessage(id, { sections: 1 });
      shell.channelMessage(id, { sections: 2 });
      return bytesReply(new Uint8Array([1]));
    });
    const request = {
      rvcInput: false, analysisId: 'a', settings, key: null, steps: 2, followChords: false,
      chords: [], chordNotes: [], holdNotes: [],
    };
    const stats: unknown[] = [];
    await DesktopService.renderHarmony(request, (s) => stats.push(s));
    await DesktopService.renderHarmony(request);
    // The streamed form: the stats arrive before its bytes are handed over.
    const stream = await DesktopService.renderHarmonyStream(request, (s) => stats.push(s));
    expect(stats).toEqual([{ sections: 1 }, { sections: 2 }, { sections: 1 }, { sections: 2 }]);
    expect(new Uint8Array(await new Response(stream).arrayBuffer())).toEqual(new Uint8Array([1]));
    expect(shell.channels).toBe(3);
    expect(shell.sent[1]!.json).toMatchObject({ stats: { __varelune_channel: 2 } });
    expect(shell.sent[2]!.json).toMatchObject({ request: { steps: 2 }, stats: { __varelune_channel: 3 } });
    expect((shell.sent[0]!.json as { request: object }).request).not.toHaveProperty('noteSemitones');
  });

  it('delivers progress sent before the reply ahead of the result', async () => {
    const order: string[] = [];
    const shell = installShell(
      () => {
        const reply = bytesReply(new Uint8Array([1]));
        reply.headers.set('x-varelune-seq', '7');
        return reply;
      },
      // The last progress message travels apart from the reply and lands while the client waits.
      { onCaughtUp: () => shell.channelMessage(1, { sections: 3 }) },
    );
    const request = {
      rvcInput: false, analysisId: 'a', settings, key: null, steps: -2, followChords: true,
      chords: [], chordNotes: [], holdNotes: [],
    };
    await DesktopService.renderHarmony(request, () => order.push('stats')).then(() => order.push('result'));
    expect(shell.caughtUp).toEqual([7]);
    expect(order).toEqual(['stats', 'result']);
  });
});

describe('a command read by another thread', () => {
  it('is handed to it in the same turn it is asked for, ahead of whatever the page queued before', async () => {
    installShell(() => jsonReply(null));
    const order: string[] = [];
    queueMicrotask(() => order.push('queued before'));
    const reply = DesktopService.originalAudioElsewhere({ assetId: 'asset-1' }, (request) => {
      order.push(request.url);
      return Promise.resolve({ kind: 'bytes' as const, seq: 0, bytes: new Uint8Array(4) });
    });
    expect(order).toEqual(['/ipc/original_audio']);
    await expect(reply).resolves.toMatchObject({ kind: 'bytes' });
    expect(order).toEqual(['/ipc/original_audio', 'queued before']);
  });
});

describe('rvcHarmony', () => {
  const hints = { layoutKey: 'k', markers: [], chords: [], guides: [], notes: [] };

  it('rejects an aborted signal with "Cancelled" and sends nothing', async () => {
    const shell = installShell(() => jsonReply(null));
    const controller = new AbortController();
    controller.abort();
    await expect(DesktopService.rvcHarmony(new Uint8Array(44), 'm', controller.signal, hints))
      .rejects.toThrow(/^Cancelled$/);
    expect(shell.sent).toEqual([]);
  });

  it('passes its own progress on, sends one cancel on abort, and keeps only the message', async () => {
    const controller = new AbortController();
    const progress: unknown[] = [];
    let release: (response: Response) => void = () => {};
    const shell = installShell((sent) => {
      if (sent.command === 'cancel_rvc') return jsonReply(null);
      return new Promise<Response>((resolve) => { release = resolve; });
    });
    const running = DesktopService.rvcHarmony(
      new Uint8Array([1, 2]), 'model-1', controller.signal, hints, (p) => progress.push(p),
    );
    await until(() => expect(shell.sent).toHaveLength(1));
    const [sent] = shell.sent;
    const jobId = sent!.headers['x-rvc-job']!;
    expect(jobId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(sent!.headers['x-rvc-model']).toBe('model-1');

    shell.emit('rvc-progress', { jobId, progress: { done: 1, total: 4 } });
    shell.emit('rvc-progress', { jobId: 'another-job', progress: { done: 9, total: 9 } });
    controller.abort();
    controller.abort();
    shell.emit('rvc-progress', { jobId, progress: { done: 2, total: 4 } });
    release(jsonReply({ code: 'cancelled', operation: 'rvc_harmony',
      message: 'RVC rendering cancelled. Native harmony is available.' }, 400));

    const failure = await running.catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe('RVC rendering cancelled. Native harmony is available.');
    expect(failure).not.toHaveProperty('code');
    expect(progress).toEqual([{ done: 1, total: 4 }]);
    expect(shell.sent.filter((s) => s.command === 'cancel_rvc').map((s) => s.json))
      .toEqual([{ request: { jobId } }]);
    // The listener is gone once the call ended.
    shell.emit('rvc-progress', { jobId, progress: { done: 3, total: 4 } });
    expect(progress).toHaveLength(1);
  });
});

describe('FileDialogs', () => {
  it('hands frozen options to the native chooser and passes a cancel on as null', async () => {
    const shell = installShell(() => jsonReply(null), { dialogAnswer: null });
    await expect(FileDialogs.pickVocalFile()).resolves.toBeNull();
    await FileDialogs.saveSession();
    await FileDialogs.pickExportDestination({ defaultName: 'Mix.mp3', filterName: 'MP3', extension: 'mp3' });
    const [vocal, session, exported] = shell.dialogCalls;
    expect(Object.isFrozen(vocal)).toBe(true);
    expect(vocal).toMatchObject({ title: 'Add a singer’s vocal recording', multiple: false,
      filters: [{ name: 'Audio', extensions: ['wav', 'mp3', 'm4a', 'aac', 'flac', 'ogg', 'opus', 'aif', 'aiff'] }] });
    expect(session).toMatchObject({ title: 'Save Varelune session', defaultPath: 'Vocal session.vlsession',
      filters: [{ name: 'Varelune session', extensions: ['vlsession'] }] });
    expect(exported).toEqual({ defaultPath: 'Mix.mp3', filters: [{ name: 'MP3', extensions: ['mp3'] }] });
  });

  it('resolves every chooser with null in serve mode, which has no native dialogs', async () => {
    installShell(() => jsonReply(null), { kind: 'serve' });
    for (const choose of [FileDialogs.pickImportFile, FileDialogs.pickSession, FileDialogs.pickRvcFolder]) {
      await expect(choose()).resolves.toBeNull();
    }
  });

  it('resolves with the chosen path', async () => {
    installShell(() => jsonReply(null), { dialogAnswer: '/music/take 1.wav' });
    await expect(FileDialogs.pickImportFile()).resolves.toBe('/music/take 1.wav');
  });
});

describe('a song-sized raw body in the window', () => {
  const SONG = 8 << 20;
  const answerOf = (value: unknown): SentAnswer => ({
    status: 200, statusText: 'OK', headers: [['content-type', 'application/json']],
    body: new TextEncoder().encode(JSON.stringify(value)).buffer as ArrayBuffer,
  });

  it('is sent by a worker it is moved to, never by the page’s own fetch, and answered as the page’s fetch is', async () => {
    const shell = installShell(() => jsonReply({ backingId: 'small' }));
    const posted = stubWorkers(() => answerOf({ backingId: 'large' }));
    const large = new Uint8Array(SONG + 3).fill(5);
    await expect(DesktopService.stageBacking(large)).resolves.toEqual({ backingId: 'large' });
    const sent = posted[0]!.message as SendRequest;
    expect([sent.url, sent.init.headers['content-type'], sent.init.body.byteLength, sent.init.body[SONG + 2]]).toEqual(
      ['/ipc/stage_backing', 'application/octet-stream', SONG + 3, 5],
    );
    expect(posted[0]!.moved).toEqual([sent.init.body.buffer]);
    // The staged backing stays in the song: a copy went.
    expect(large.byteLength).toBe(SONG + 3);
    expect(shell.sent).toEqual([]);
    // A small body goes from the page, as bytes.
    await expect(DesktopService.stageBacking(new Uint8Array([1, 2]))).resolves.toEqual({ backingId: 'small' });
    expect(shell.sent[0]!.bytes).toEqual(new Uint8Array([1, 2]));
  });

  it('rejects as the service’s refusal, and as an unreachable service when the worker’s fetch failed', async () => {
    installShell(() => jsonReply(null));
    const refusal = { code: 'invalid_input', operation: 'stage_backing', message: 'No.' };
    stubWorkers(() => ({ ...answerOf(refusal), status: 400, statusText: 'Bad Request' }));
    await expect(DesktopService.stageBacking(new Uint8Array(SONG))).rejects.toEqual(refusal);
    stubWorkers(() => ({ kind: 'failed', message: 'Load failed' }));
    await expect(DesktopService.stageBacking(new Uint8Array(SONG))).rejects.toMatchObject({ code: 'backend_unavailable' });
  });
});
