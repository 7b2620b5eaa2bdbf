// The worker that fetches and reads vocals (vocalAudio.ts), one request after another; nothing is
// kept from one request to the next.
import { answerEach } from '../shell/answerEach';
import { readVocalAudio } from './vocalAudio';

answerEach(readVocalAudio);
