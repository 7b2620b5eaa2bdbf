// Ranked key candidates of the backing track.
import { detectBackingKey, type BackingKeyRequest } from '../domain/backing/backingKey';
import { answerOnce } from './answer';

answerOnce((request: BackingKeyRequest) => ({ result: detectBackingKey(request) }), { error: true });
