// Where the instrumental should start against the lead.
import { ALIGNMENT_FAILED, alignRecordings, type AlignmentRequest } from '../domain/backing/alignment';
import { answerOnce } from './answer';

answerOnce((request: AlignmentRequest) => ({ result: alignRecordings(request) }), { error: ALIGNMENT_FAILED });
