// The worker that fetches and reads command replies (replyRead.ts), one request after another.
import { answerEach } from './answerEach';
import { readReply } from './replyRead';

answerEach(readReply);
