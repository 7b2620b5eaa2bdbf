// The drawer's list of installed plug-ins: filter chips, a search over name, maker and category,
// one group per category. Picking an item inserts it at the chosen place.
import { useState } from 'react';
import {
  BROWSER_FILTERS,
  EMPTY_CATALOGUE_TEXT,
  browsePlugins,
  filterLabel,
  type BrowserFilter,
  type PluginDescriptor,
} from '../domain/chain';
import { Button, Tip } from '../ui';
import { cx } from '../ui/classNames';
import { ChainIcon } from './ChainIcon';

export interface ScanStatus {
  busy: boolean;
  message: string;
}

interface PluginBrowserProps {
  catalogue: readonly PluginDescriptor[];
  status: ScanStatus | null;
  /** The chosen insert place's label, or null for the end of the chain. */
  target: string | null;
  available: boolean;
  onPick: (plugin: PluginDescriptor) => void;
  onCancelTarget: () => void;
  onRescan: () => void;
}

export function PluginBrowser({ catalogue, status, target, available, onPick, onCancelTarget, onRescan }: PluginBrowserProps) {
  const [query, setQuery] = useState('');
  const [filter, setFilter] = useState<BrowserFilter>('all');
  const groups = browsePlugins(catalogue, filter, query);
  const count = groups.reduce((total, group) => total + group.plugins.length, 0);
  let note: string | null = null;
  if (status !== null) note = status.message;
  else if (count === 0) note = catalogue.length > 0 ? `No plugins match “${query}”.` : EMPTY_CATALOGUE_TEXT;

  return (
    <div className="plugin-browser">
      <div className="plugin-target">
        <span className="plugin-target-text">{target ?? 'Add to end of chain'}</span>
        <Tip label="About inserting plugins">
          Choose a plugin to insert it here. Click a + on any wire to choose a different position.
        </Tip>
        {target === null ? null : (
          <Button variant="ghost" aria-label="Cancel insert position" onClick={onCancelTarget}>
            ✕
          </Button>
        )}
      </div>
      <label className="plugin-search">
        <ChainIcon name="search" />
        <input type="search" placeholder="Search plugins" aria-label="Search plugins" value={query} onChange={(event) => setQuery(event.target.value)} />
      </label>
      <div className="plugin-filters" role="group" aria-label="Plugin category">
        {BROWSER_FILTERS.map((entry) => (
          <button
            key={entry}
            type="button"
            className={cx('chain-chip', filter === entry && 'is-selected')}
            aria-pressed={filter === entry}
            onClick={() => setFilter(entry)}
          >
            {filterLabel(entry)}
          </button>
        ))}
      </div>
      <div className="plugin-list" role="region" aria-label={`${count} plugins`} aria-live="polite">
        {groups.map((group) => (
          <section key={group.category} className="plugin-group" data-category={group.category} aria-label={group.label}>
            <h4 className="plugin-group-head">
              {group.label} <span className="faint">{group.plugins.length}</span>
            </h4>
            <ul>
              {group.plugins.map((plugin) => (
                <li key={plugin.classId}>
                  <button
                    type="button"
                    className="plugin-item"
                    data-category={plugin.category}
                    title={`${plugin.name} · ${plugin.vendor} · VST3`}
                    onClick={() => onPick(plugin)}
                  >
                    <ChainIcon name={plugin.category} />
                    {plugin.name}
                  </button>
                </li>
              ))}
            </ul>
          </section>
        ))}
      </div>
      {note === null ? null : <p className={cx('plugin-note', status?.busy === true && 'is-busy')}>{note}</p>}
      {available ? (
        <Button disabled={status?.busy === true} onClick={onRescan}>
          Rescan installed plugins
        </Button>
      ) : null}
    </div>
  );
}
