// The chords of the backing track on the song's beat grid.
import { recogniseChords, type ChordsRequest } from '../domain/backing/chords';
import { answerOnce } from './answer';

answerOnce((request: ChordsRequest) => ({ chords: recogniseChords(request) }), { error: true });
