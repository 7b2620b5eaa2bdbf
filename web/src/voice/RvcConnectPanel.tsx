// The connection of the user's RVC folder, shown in the harmonies panel and on the tracks page.
// Where the shell has no folder chooser (serve mode) the folder is typed instead.
import { useState } from 'react';
import { OpenByPathDialog } from '../intake/OpenByPathDialog';
import { dialogBridge } from '../shell/bridge';
import { Button } from '../ui';
import { RvcInfoPopover } from './RvcInfoPopover';
import type { RvcSetup } from './rvcSetup';

function connectionState(setup: Pick<RvcSetup, 'loading' | 'error' | 'model'>): string {
  if (setup.loading) return 'loading';
  if (setup.error !== null) return 'error';
  return setup.model !== null ? 'ready' : 'off';
}

export function RvcConnectPanel({ setup, available }: { setup: RvcSetup; available: boolean }) {
  const [typing, setTyping] = useState(false);
  const connect = () => {
    if (dialogBridge() === undefined) setTyping(true);
    else void setup.connect();
  };
  return (
    <>
      <RvcInfoPopover label="RVC model connection" state={connectionState(setup)}>
        <p>
          <strong>Local RVC voice</strong>
        </p>
        <p className="rvc-connection">
          {setup.loading
            ? 'Checking the saved model connection…'
            : setup.model !== null
              ? `Connected: ${setup.model.modelName}`
              : 'No local model connected.'}
        </p>
        {setup.error !== null ? (
          <p className="rvc-problem" role="alert">
            {setup.error}
          </p>
        ) : null}
        <p>
          Connect the existing local RVC folder containing your trained voice and its runtime. Then choose the voice in
          a harmony’s RVC menu.
        </p>
        <Button icon="folder" disabled={!available || setup.loading} onClick={connect}>
          {setup.model !== null ? 'Reconnect RVC folder…' : 'Connect RVC folder…'}
        </Button>
      </RvcInfoPopover>
      {typing ? (
        <OpenByPathDialog
          purpose="rvc"
          onClose={() => setTyping(false)}
          onChoose={(path) => {
            setTyping(false);
            void setup.connect(path);
          }}
        />
      ) : null}
    </>
  );
}
