import { useId, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { Button, type ButtonProps } from './Button';
import { cx } from './classNames';
import { FloatingLayer } from './FloatingLayer';
import { Icon, type IconName } from './Icon';
import type { Align } from './placement';

interface ToolbarMenuProps {
  label: string;
  icon?: IconName;
  children: ReactNode;
  align?: Align;
  closeOnAction?: boolean;
  iconOnly?: boolean;
  className?: string;
}

/** A toolbar button that opens a menu of items below it. */
export function ToolbarMenu({
  label, icon, children, align = 'start', closeOnAction = true, iconOnly = false, className,
}: ToolbarMenuProps) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const menuId = useId();
  const showLabel = !(iconOnly && icon !== undefined);

  const onMenuClick = (event: MouseEvent<HTMLDivElement>) => {
    if (!closeOnAction) return;
    const target = event.target as Element;
    const item = target.closest('button');
    // Only the menu's own items act; a help tip inside only explains, and clicks inside a
    // nested layer reach here through the React tree without being part of the menu.
    if (item === null || item.disabled || item.classList.contains('tip-btn')) return;
    if (!event.currentTarget.contains(item)) return;
    setOpen(false);
  };

  const buttonProps: ButtonProps = {
    variant: 'ghost',
    'aria-label': label,
    title: label,
    'aria-haspopup': 'true',
    'aria-expanded': open,
    'aria-controls': open ? menuId : undefined,
  };
  if (icon !== undefined) buttonProps.icon = icon;

  return (
    <div className={cx('toolbar-menu', className)} data-open={String(open)}>
      <Button
        ref={button}
        {...buttonProps}
        onClick={() => setOpen((value) => !value)}
        onKeyDown={(event) => {
          if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
            event.preventDefault();
            setOpen(true);
          }
        }}
      >
        {showLabel ? (
          <>
            <span className="toolbar-menu-label">{label}</span>
            <Icon name="chevron-down" size={12} className="menu-chevron" />
          </>
        ) : null}
      </Button>
      {open ? (
        <FloatingLayer
          id={menuId}
          anchorRef={button}
          align={align}
          role="group"
          aria-label={label}
          focus="first"
          dismissOnBlur
          keyboardNavigation
          className="toolbar-menu-content studio-focus"
          onDismiss={() => setOpen(false)}
          onClick={onMenuClick}
        >
          {children}
        </FloatingLayer>
      ) : null}
    </div>
  );
}
