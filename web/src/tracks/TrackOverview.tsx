// The song overview above the piano roll: collapsed, the lead's waveform strip with the roll's
// view window; expanded, the instrumental, the vocal and every harmony voice on one song
// timeline with their mute, solo and level, and a strip to seek and pan the roll by.
import { useState, type ReactNode } from 'react';
import type { OverviewWindow } from '../correction/roll/PianoRoll';
import type { Peak } from '../correction/roll/view';
import { VocalWaveform } from '../correction/roll/VocalWaveform';
import { mixAudibility, type AudibilityMix } from '../domain/harmony';
import { Button } from '../ui';
import { TrackLane } from './TrackLane';
import { LevelSlider } from './TrackMonitor';

interface OverviewHarmony {
  id: string;
  name: string;
  peaks: readonly Peak[];
  levelDb: number;
  mute: boolean;
  solo: boolean;
}

type OverviewMix = Pick<AudibilityMix, 'vocalMuted' | 'vocalSolo' | 'backingMuted' | 'backingSolo'>;

export interface TrackOverviewProps {
  leadPeaks: readonly Peak[];
  backingPeaks: readonly Peak[];
  backingDuration: number;
  backingOffset: number;
  vocalName: string | null;
  backingName: string | null;
  hasBacking: boolean;
  mix: OverviewMix;
  onMix: (patch: OverviewMix) => void;
  harmonies: readonly OverviewHarmony[];
  onHarmony: (id: string, patch: Partial<Pick<OverviewHarmony, 'levelDb' | 'mute' | 'solo'>>) => void;
  /** Linear levels: 1 is 100 %. */
  vocalLevel: number;
  backingLevel: number;
  onVocalLevel: (level: number) => void;
  onBackingLevel: (level: number) => void;
  volumeEnabled: boolean;
  onChooseVocal?: () => void;
  onChooseBacking?: () => void;
  onOpenTracks: () => void;
  window: OverviewWindow;
  /** Whether the overview starts expanded. */
  expanded: boolean;
}

function Toggle({ label, title, pressed, enabled, onClick, children }: {
  label: string;
  title: string;
  pressed: boolean;
  enabled: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button type="button" className="track-toggle" aria-label={label} title={title} aria-pressed={pressed} disabled={!enabled} onClick={onClick}>
      {children}
    </button>
  );
}

/** The instrumental's or the vocal's header in the expanded overview. */
function FileHeader(props: {
  row: number;
  name: 'Instrumental' | 'Vocal';
  file: string | null;
  loaded: boolean;
  audible: boolean;
  muted: boolean;
  solo: boolean;
  percent: number;
  maxPercent: number;
  volumeEnabled: boolean;
  onChoose?: () => void;
  onMute: () => void;
  onSolo: () => void;
  onPercent: (percent: number) => void;
  onOpenTracks?: () => void;
}) {
  const lower = props.name.toLowerCase();
  return (
    <div className="track-overview-head" data-audible={String(props.audible)} style={{ gridRow: props.row, gridColumn: 1 }}>
      <b title={props.file ?? undefined}>{props.name}</b>
      {props.onChoose === undefined ? null : (
        <Button variant="ghost" aria-label={`${props.loaded ? 'Replace' : 'Choose'} ${lower} audio`} onClick={props.onChoose}>
          {props.loaded ? 'Replace' : 'Choose'}
        </Button>
      )}
      {props.onOpenTracks === undefined ? null : (
        <Button variant="ghost" onClick={props.onOpenTracks}>
          Track settings
        </Button>
      )}
      <Toggle label={`Mute ${lower}`} title={`Mute ${lower} during playback`} pressed={props.muted} enabled={props.loaded} onClick={props.onMute}>
        M
      </Toggle>
      <Toggle label={`Solo ${lower}`} title={`Solo ${lower} during playback`} pressed={props.solo} enabled={props.loaded} onClick={props.onSolo}>
        S
      </Toggle>
      <LevelSlider
        label={`${props.name} volume`}
        value={props.percent}
        min={0}
        max={props.maxPercent}
        step={1}
        text={`${props.percent}%`}
        enabled={props.volumeEnabled && props.loaded}
        onChange={props.onPercent}
      />
    </div>
  );
}

export function TrackOverview(props: TrackOverviewProps) {
  const { window: view, mix, harmonies, hasBacking } = props;
  const [open, setOpen] = useState(props.expanded);
  const audibility = mixAudibility(mix, hasBacking, harmonies);
  const duration = view.duration;
  const fraction = (seconds: number) => (duration > 0 ? seconds / duration : 0);
  const loadedVocal = props.leadPeaks.length > 0;
  const strip = (peaks: readonly Peak[], labels: { seekLabel?: string; label?: string }) => (
    <VocalWaveform
      peaks={peaks}
      duration={duration}
      viewStart={view.start}
      span={view.span}
      position={view.position}
      playing={view.playing}
      currentPosition={view.currentPosition}
      loopRange={view.loop}
      enabled={view.enabled}
      onSeek={view.seek}
      onPan={view.pan}
      {...labels}
    />
  );

  return (
    <section className="track-overview" data-expanded={String(open)}>
      <button type="button" className="track-overview-toggle" aria-expanded={open} onClick={() => setOpen((value) => !value)}>
        {open ? 'Hide tracks' : 'Show tracks'}
      </button>
      <div className="track-overview-compact" hidden={open} inert={open}>
        {strip(props.leadPeaks, {})}
      </div>
      <div className="track-overview-expanded" hidden={!open} inert={!open}>
        <div className="track-overview-grid">
          <FileHeader
            row={1}
            name="Instrumental"
            file={props.backingName}
            loaded={hasBacking}
            audible={audibility.backing}
            muted={mix.backingMuted === true}
            solo={mix.backingSolo === true}
            percent={Math.round(props.backingLevel * 100)}
            maxPercent={100}
            volumeEnabled={props.volumeEnabled}
            onChoose={props.onChooseBacking}
            onMute={() => props.onMix({ backingMuted: !(mix.backingMuted === true) })}
            onSolo={() => props.onMix({ backingSolo: !(mix.backingSolo === true) })}
            onPercent={(percent) => props.onBackingLevel(percent / 100)}
            onOpenTracks={props.onOpenTracks}
          />
          <TrackLane
            row={1}
            label="Instrumental"
            kind="instrumental"
            peaks={props.backingPeaks}
            available={hasBacking}
            audible={audibility.backing}
            selected={false}
            start={fraction(props.backingOffset)}
            width={fraction(props.backingDuration)}
          />
          <FileHeader
            row={2}
            name="Vocal"
            file={props.vocalName}
            loaded={loadedVocal}
            audible={audibility.lead}
            muted={mix.vocalMuted === true}
            solo={mix.vocalSolo === true}
            percent={Math.round(props.vocalLevel * 100)}
            maxPercent={200}
            volumeEnabled={props.volumeEnabled}
            onChoose={props.onChooseVocal}
            onMute={() => props.onMix({ vocalMuted: !(mix.vocalMuted === true) })}
            onSolo={() => props.onMix({ vocalSolo: !(mix.vocalSolo === true) })}
            onPercent={(percent) => props.onVocalLevel(percent / 100)}
          />
          <TrackLane row={2} label="Vocal" kind="vocal" peaks={props.leadPeaks} available={loadedVocal} audible={audibility.lead} selected={false} start={0} width={1} />
          {harmonies.map((voice, index) => {
            const name = voice.name === '' ? 'Harmony' : voice.name;
            const audible = audibility.voices[voice.id] ?? true;
            return (
              <HarmonyRow key={voice.id} row={index + 3} voice={voice} name={name} audible={audible} onHarmony={props.onHarmony} />
            );
          })}
          {/* The roll's window drawn over the lanes' waveforms, on the roll's time axis. */}
          <div className="track-overview-frame" aria-hidden="true" style={{ gridRow: `1 / ${harmonies.length + 3}`, gridColumn: 2 }}>
            <span style={{ left: `${fraction(view.start) * 100}%`, width: `${fraction(view.span) * 100}%` }} />
          </div>
          {/* In the lanes' column, under the frame: seeking and panning the roll's window. */}
          <div className="track-overview-nav" style={{ gridRow: harmonies.length + 3, gridColumn: 2 }}>
            {strip([], { seekLabel: 'Song waveform seek', label: 'Shared song timeline' })}
          </div>
        </div>
      </div>
    </section>
  );
}

function HarmonyRow({ row, voice, name, audible, onHarmony }: {
  row: number;
  voice: OverviewHarmony;
  name: string;
  audible: boolean;
  onHarmony: TrackOverviewProps['onHarmony'];
}) {
  return (
    <>
      <div className="track-overview-head" data-audible={String(audible)} style={{ gridRow: row, gridColumn: 1 }}>
        <b>{name}</b>
        <Toggle
          label={`Mute ${name}`}
          title={`Mute ${name}; muted voices are left out of exports`}
          pressed={voice.mute}
          enabled
          onClick={() => onHarmony(voice.id, { mute: !voice.mute })}
        >
          M
        </Toggle>
        <Toggle label={`Solo ${name}`} title={`Solo ${name} during playback`} pressed={voice.solo} enabled onClick={() => onHarmony(voice.id, { solo: !voice.solo })}>
          S
        </Toggle>
        <LevelSlider
          label={`${name} level`}
          value={voice.levelDb}
          min={-30}
          max={6}
          step={0.5}
          text={`${voice.levelDb} dB`}
          enabled
          onChange={(levelDb) => onHarmony(voice.id, { levelDb })}
        />
      </div>
      <TrackLane row={row} label={name} kind="harmony" peaks={voice.peaks} available={voice.peaks.length > 0} audible={audible} selected={false} start={0} width={1} />
    </>
  );
}
