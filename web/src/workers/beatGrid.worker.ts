// Tempo, phase and downbeat of the backing track.
import { detectBeatGrid, type BeatGridRequest } from '../domain/backing/beatGrid';
import { answerOnce } from './answer';

answerOnce((request: BeatGridRequest) => ({ grid: detectBeatGrid(request) }), { error: true });
