// The Input and Output boxes at the two ends of a chain.
import type { Box } from '../domain/chain';
import { ChainIcon } from './ChainIcon';
import { boxStyle } from './geometry';

export interface TerminalText {
  title: string;
  detail: string;
}

export function ChainTerminal({ kind, box, text }: { kind: 'source' | 'output'; box: Box; text: TerminalText }) {
  return (
    <div className="chain-terminal" data-kind={kind} style={boxStyle(box)}>
      <span className="chain-kicker">
        <ChainIcon name={kind} size={14} />
        {kind === 'source' ? 'Input' : 'Output'}
      </span>
      <b className="chain-terminal-title">{text.title}</b>
      <span className="chain-terminal-detail" title={text.detail}>
        {text.detail}
      </span>
    </div>
  );
}
