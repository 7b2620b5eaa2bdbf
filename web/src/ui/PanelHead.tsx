import type { ReactNode } from 'react';
import { HelpTip } from './Tip';

interface PanelHeadProps {
  title: string;
  id?: string;
  help?: ReactNode;
  children?: ReactNode;
}

export function PanelHead({ title, id, help, children }: PanelHeadProps) {
  return (
    <div className="panel-head">
      <div className="panel-title-row">
        <h2 className="panel-title" id={id}>
          {title}
        </h2>
        <HelpTip label={title} help={help} />
      </div>
      {children}
    </div>
  );
}
