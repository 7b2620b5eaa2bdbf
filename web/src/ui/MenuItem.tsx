import type { ReactNode } from 'react';
import { Button, type ButtonProps } from './Button';
import { cx } from './classNames';
import type { IconName } from './Icon';

const KEY_NAMES: Record<string, string> = { '⌘': 'Meta', '⇧': 'Shift', '⌥': 'Alt', '⌃': 'Control' };

const WORD_NAMES: Record<string, string> = { Ctrl: 'Control', Cmd: 'Meta', Option: 'Alt' };

/**
 * The key names of a shortcut, as assistive technology announces them: glyphs ("⇧⌘S" is
 * "Shift+Meta+S") or the written form ("Shift+Ctrl+S" is "Shift+Control+S").
 */
export function shortcutKeys(shortcut: string): string {
  if (shortcut.length > 1 && shortcut.includes('+')) {
    return shortcut
      .split('+')
      .map((key) => WORD_NAMES[key] ?? (key.length === 1 ? key.toUpperCase() : key))
      .join('+');
  }
  return Array.from(shortcut, (glyph) => KEY_NAMES[glyph] ?? glyph.toUpperCase()).join('+');
}

interface MenuItemProps extends Omit<ButtonProps, 'variant'> {
  icon?: IconName;
  shortcut?: string;
  children: ReactNode;
}

export function MenuItem({ icon, shortcut, children, className, ...rest }: MenuItemProps) {
  const extra: Partial<ButtonProps> = {};
  if (icon !== undefined) extra.icon = icon;
  if (shortcut !== undefined) extra['aria-keyshortcuts'] = shortcutKeys(shortcut);
  return (
    <Button
      variant="ghost"
      className={cx('menu-item', className)}
      data-icon={String(icon !== undefined)}
      {...extra}
      {...rest}
    >
      <span className="menu-item-label">{children}</span>
      {shortcut === undefined ? null : <kbd aria-hidden="true">{shortcut}</kbd>}
    </Button>
  );
}

export function MenuSeparator() {
  return <hr className="menu-separator" />;
}
