// Sends one command whose song-sized body is bytes (sendElsewhere.ts) and hands its answer back:
// fetch copies an array body on the thread that calls it, and here that is not the page's.
import { answerEach } from './answerEach';
import type { SendRequest, SentAnswer } from './sendElsewhere';

answerEach<SendRequest>(async ({ url, init }) => {
  const response = await fetch(url, init);
  const body = await response.arrayBuffer();
  const answer: SentAnswer = { status: response.status, statusText: response.statusText, headers: [...response.headers], body };
  return [answer, [body]];
});
