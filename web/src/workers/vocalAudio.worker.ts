// The worker that fetches and reads vocals (vocalAudio.ts), one request after another; what it keeps
// from one request to the next is the spare channels the page hands back to be read into again.
import { answerEach } from '../shell/answerEach';
import { readVocalAudio, takeSpares } from './vocalAudio';

const spares: ArrayBuffer[] = [];

answerEach((request: Parameters<typeof readVocalAudio>[0], send) => readVocalAudio(request, send, spares), (data) => takeSpares(spares, data));
