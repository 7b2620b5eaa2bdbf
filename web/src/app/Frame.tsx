import { useEffect } from 'react';
import { implementedFeatures } from '../domain/connection';
import { describeError } from '../domain/audio';
import { loadAppStatus, selectConnection, useDispatch, useSelector } from '../store';
import { Alert, Chip, PanelHead } from '../ui';

/** Until the studio exists: the product name and whether the back end answers. */
export function Frame() {
  const connection = useSelector(selectConnection);
  const dispatch = useDispatch();
  useEffect(() => loadAppStatus(dispatch), [dispatch]);

  return (
    <main className="app-placeholder">
      <section className="panel" aria-labelledby="app-title">
        <PanelHead title="Varelune" id="app-title">
          {connection.state === 'loading' ? <Chip tone="busy">Connecting</Chip> : null}
          {connection.state === 'ready' ? <Chip tone="ok">Connected</Chip> : null}
          {connection.state === 'failed' ? <Chip tone="warn">Not connected</Chip> : null}
        </PanelHead>
        <div className="panel-body">
          <p>Pitch and timing correction for sung vocals.</p>
          {connection.state === 'ready' ? (
            <p className="app-status" data-testid="app-status">
              Version <span className="mono">{connection.status.version}</span>
              {' · '}
              {implementedFeatures(connection.status).join(', ')}
            </p>
          ) : null}
          {connection.state === 'failed' ? (
            <Alert tone="warn" title={describeError(connection.error).title} data-testid="app-status-error">
              {describeError(connection.error).detail}
            </Alert>
          ) : null}
        </div>
      </section>
    </main>
  );
}
