// Every control of the kit on one page, under the chosen theme: the visual reference for panels
// and what the browser tests drive.
import { useState } from 'react';
import {
  Alert,
  Button,
  Chip,
  ConfidenceBar,
  Disclosure,
  Icon,
  ICON_NAMES,
  LevelMeter,
  MenuItem,
  MenuSeparator,
  Modal,
  PanelHead,
  ProgressBar,
  Reveal,
  SelectField,
  Slider,
  Tip,
  Toggle,
  ToolbarMenu,
} from '../ui';

type Theme = 'auto' | 'light' | 'dark';

function applyTheme(theme: Theme): void {
  if (theme === 'auto') delete document.documentElement.dataset.theme;
  else document.documentElement.dataset.theme = theme;
}

export function KitSheet() {
  const [theme, setTheme] = useState<Theme>('auto');
  const [amount, setAmount] = useState(0.4);
  const [formants, setFormants] = useState(true);
  const [scale, setScale] = useState('major');
  const [revealed, setRevealed] = useState(true);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [lastAction, setLastAction] = useState('none');
  const [pressed, setPressed] = useState(true);

  const chooseTheme = (next: Theme) => {
    setTheme(next);
    applyTheme(next);
  };

  return (
    <main className="kit-sheet">
      <header className="kit-toolbar row">
        <h1 className="kit-title">Kit</h1>
        <ToolbarMenu label="Session" icon="file">
          <MenuItem icon="folder" shortcut="⌘O" onClick={() => setLastAction('open')}>
            Open Session…
          </MenuItem>
          <MenuItem icon="save" shortcut="⌘S" onClick={() => setLastAction('save')}>
            Save Session
          </MenuItem>
          <MenuItem shortcut="⇧⌘S" onClick={() => setLastAction('save-as')}>
            Save Session As…
          </MenuItem>
          <MenuSeparator />
          <MenuItem icon="settings" onClick={() => setDialogOpen(true)}>
            Project settings…
          </MenuItem>
          <MenuItem icon="export" disabled>
            Export (no render)
          </MenuItem>
        </ToolbarMenu>
        <ToolbarMenu label="View" icon="view" closeOnAction={false}>
          <div className="kit-menu-row row">
            <span>Follow playhead</span>
            <Tip label="About following the playhead">
              <p>The view scrolls to keep the playhead in sight while playing.</p>
              <p>
                <button type="button" className="kit-inner-tip-action">
                  Inside the tip
                </button>
              </p>
            </Tip>
          </div>
          <MenuItem icon="follow" onClick={() => setLastAction('follow')}>
            Follow
          </MenuItem>
          <MenuItem icon="fit" onClick={() => setLastAction('fit')}>
            Fit to window
          </MenuItem>
        </ToolbarMenu>
        <ToolbarMenu label="More" icon="more" iconOnly align="end">
          <MenuItem onClick={() => setLastAction('about')}>About</MenuItem>
        </ToolbarMenu>
        <span className="kit-spacer" />
        <div className="btn-group" role="group" aria-label="Theme">
          {(['auto', 'light', 'dark'] as const).map((name) => (
            <Button
              key={name}
              icon={name === 'auto' ? 'monitor' : name === 'light' ? 'sun' : 'moon'}
              aria-pressed={theme === name}
              onClick={() => chooseTheme(name)}
            >
              {name[0]!.toUpperCase() + name.slice(1)}
            </Button>
          ))}
        </div>
      </header>
      <p className="hint">
        Last action: <span data-testid="last-action">{lastAction}</span>
      </p>

      <div className="kit-grid">
        <section className="panel" aria-labelledby="kit-buttons">
          <PanelHead title="Buttons" id="kit-buttons" help="Every button variant, with icons and states." />
          <div className="panel-body">
            <div className="btn-row">
              <Button>Default</Button>
              <Button variant="primary" icon="tuning">
                Apply
              </Button>
              <Button variant="ghost">Ghost</Button>
              <Button variant="danger" icon="cancel">
                Remove
              </Button>
              <Button icon="undo" aria-label="Undo" />
              <Button size="lg">Large</Button>
            </div>
            <div className="btn-row">
              <Button disabled>Disabled</Button>
              <Button aria-pressed={pressed} icon="loop" onClick={() => setPressed((value) => !value)}>
                Loop
              </Button>
              <Button aria-pressed disabled icon="metronome">
                Click
              </Button>
              <div className="btn-group" role="group" aria-label="Zoom">
                <Button icon="zoom-out" aria-label="Zoom out" />
                <Button icon="fit" aria-label="Fit" />
                <Button icon="zoom-in" aria-label="Zoom in" />
              </div>
            </div>
          </div>
        </section>

        <section className="panel" aria-labelledby="kit-controls">
          <PanelHead title="Controls" id="kit-controls" />
          <div className="panel-body">
            <Slider
              id="kit-amount"
              label="Correction amount"
              value={amount}
              min={0}
              max={1}
              step={0.01}
              format={(value) => `${Math.round(value * 100)}%`}
              hint="How strongly notes are pulled to their targets."
              onChange={setAmount}
            />
            <Slider id="kit-speed" label="Speed" value={80} min={0} max={500} format={(v) => `${v} ms`} disabled onChange={() => {}} />
            <Toggle
              id="kit-formants"
              label="Preserve formants"
              checked={formants}
              description="Keeps the voice's character when shifting."
              help="Formant preservation renders more slowly."
              onChange={setFormants}
            />
            <Toggle id="kit-disabled-toggle" label="Disabled" checked disabled onChange={() => {}} />
            <div className="field-2">
              <SelectField
                id="kit-scale"
                label="Scale"
                value={scale}
                options={[
                  { value: 'major', label: 'Major' },
                  { value: 'minor', label: 'Minor' },
                  { value: 'chromatic', label: 'Chromatic' },
                ]}
                help="Notes outside the scale are corrected to their neighbours."
                onChange={setScale}
              />
              <div className="field">
                <label className="field-label" htmlFor="kit-bpm">
                  Tempo
                </label>
                <input id="kit-bpm" className="num-input" type="number" defaultValue={120} />
              </div>
            </div>
          </div>
        </section>

        <section className="panel" aria-labelledby="kit-status">
          <PanelHead title="Status" id="kit-status">
            <Chip tone="busy">Rendering</Chip>
          </PanelHead>
          <div className="panel-body">
            <ProgressBar value={0.62} label="Correction" />
            <ProgressBar value={null} label="Analysing" detail="frame 120" />
            <ConfidenceBar value={0.82} />
            <ConfidenceBar value={0.5} label="Key" />
            <ConfidenceBar value={0.2} />
            <div className="row">
              <Chip>Neutral</Chip>
              <Chip tone="ok">Ready</Chip>
              <Chip tone="warn">Stale</Chip>
              <Chip tone="danger">Failed</Chip>
            </div>
            <LevelMeter left={0.7} right={0.96} />
            <LevelMeter left={null} />
          </div>
        </section>

        <section className="panel" aria-labelledby="kit-alerts">
          <PanelHead title="Alerts" id="kit-alerts" />
          <div className="panel-body">
            <Alert tone="info" title="Tip">
              Select notes to edit them together.
            </Alert>
            <Alert tone="warn" title="Render out of date">
              Settings changed since the last render.
              <div className="btn-row">
                <Button variant="primary">Apply again</Button>
              </div>
            </Alert>
            <Alert tone="danger" title="File operation failed">
              The selected file could not be opened.
            </Alert>
          </div>
        </section>

        <section className="panel" aria-labelledby="kit-reveal">
          <PanelHead title="Reveal and disclosure" id="kit-reveal" />
          <div className="panel-body">
            <Toggle id="kit-reveal-toggle" label="Show details" checked={revealed} onChange={setRevealed} />
            <Reveal open={revealed} gap={12}>
              <p>Details that slide open and closed.</p>
            </Reveal>
            <Disclosure summary="Advanced">
              <p className="inspector-note">Hidden until the summary is pressed.</p>
            </Disclosure>
          </div>
        </section>

        <section className="panel kit-icons" aria-labelledby="kit-icons">
          <PanelHead title="Icons" id="kit-icons" />
          <div className="panel-body">
            <ul className="kit-icon-grid">
              {ICON_NAMES.map((name) => (
                <li key={name} title={name}>
                  <Icon name={name} />
                  <span className="sr-only">{name}</span>
                </li>
              ))}
            </ul>
          </div>
        </section>
      </div>

      {dialogOpen ? (
        <Modal labelledBy="kit-dialog-title" onClose={() => setDialogOpen(false)}>
          <div className="panel-head">
            <h2 className="panel-title" id="kit-dialog-title">
              Project settings
            </h2>
          </div>
          <div className="panel-body">
            <div className="field">
              <label className="field-label" htmlFor="kit-dialog-name">
                Name
              </label>
              <input id="kit-dialog-name" className="select" defaultValue="Lead vocal" data-dialog-focus />
            </div>
            <div className="btn-row">
              <Button onClick={() => setDialogOpen(false)}>Cancel</Button>
              <Button
                variant="primary"
                onClick={() => {
                  setLastAction('dialog-saved');
                  setDialogOpen(false);
                }}
              >
                Save
              </Button>
            </div>
          </div>
        </Modal>
      ) : null}
    </main>
  );
}
