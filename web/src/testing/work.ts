// A guard another long operation already holds, for tests of what a workflow does then.
import { createWorkGuard, type WorkGuard } from '../store/work';

export function heldGuard(): WorkGuard {
  const guard = createWorkGuard();
  void guard.runExclusive('analyse', 'singer-held', () => new Promise<void>(() => {}), undefined);
  return guard;
}
