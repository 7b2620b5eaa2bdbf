import { useEffect, useState } from 'react';
import { describeError, type AppError, type AppStatus } from './domain/audio';
import { DesktopService, normaliseError } from './shell';
import { Alert, Chip, PanelHead } from './ui';

type StatusView = { state: 'loading' } | { state: 'ready'; status: AppStatus } | { state: 'failed'; error: AppError };

/** Until the studio frame exists: the product name and whether the back end answers. */
export function App() {
  const [view, setView] = useState<StatusView>({ state: 'loading' });
  useEffect(() => {
    let current = true;
    DesktopService.status().then(
      (status) => current && setView({ state: 'ready', status }),
      (failure: unknown) => current && setView({ state: 'failed', error: normaliseError(failure, 'app_status') }),
    );
    return () => {
      current = false;
    };
  }, []);

  return (
    <main className="app-placeholder">
      <section className="panel" aria-labelledby="app-title">
        <PanelHead title="Varelune" id="app-title">
          {view.state === 'loading' ? <Chip tone="busy">Connecting</Chip> : null}
          {view.state === 'ready' ? <Chip tone="ok">Connected</Chip> : null}
          {view.state === 'failed' ? <Chip tone="warn">Not connected</Chip> : null}
        </PanelHead>
        <div className="panel-body">
          <p>Pitch and timing correction for sung vocals.</p>
          {view.state === 'ready' ? (
            <p className="app-status" data-testid="app-status">
              Version <span className="mono">{view.status.version}</span>
              {' · '}
              {Object.entries(view.status.implemented)
                .filter(([, on]) => on)
                .map(([feature]) => feature)
                .join(', ')}
            </p>
          ) : null}
          {view.state === 'failed' ? (
            <Alert tone="warn" title={describeError(view.error).title} data-testid="app-status-error">
              {describeError(view.error).detail}
            </Alert>
          ) : null}
        </div>
      </section>
    </main>
  );
}
