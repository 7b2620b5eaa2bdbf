import type { UpdateHandle } from '../../shell/update/UpdateChecks';

/** What the page's root hands the studio frame. */
export interface StudioAppProps {
  restoreLast: boolean;
  onNewProject: () => void;
  update: UpdateHandle;
}
