import type { ButtonHTMLAttributes, ReactNode, Ref } from 'react';
import { cx } from './classNames';
import { Icon, type IconName } from './Icon';

type ButtonVariant = 'default' | 'primary' | 'ghost' | 'danger';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  icon?: IconName;
  size?: 'lg';
  children?: ReactNode;
  ref?: Ref<HTMLButtonElement>;
}

function hasContent(children: ReactNode): boolean {
  return children !== undefined && children !== null && children !== false && children !== '';
}

/** A button of type "button"; an icon-only one shows its accessible label as its tooltip. */
export function Button({ variant = 'default', icon, size, className, title, children, ref, ...rest }: ButtonProps) {
  const iconOnly = !hasContent(children);
  const tooltip = title ?? (iconOnly ? rest['aria-label'] : undefined);
  return (
    <button
      ref={ref}
      type="button"
      className={cx('btn', `btn-${variant}`, size === 'lg' && 'btn-lg', iconOnly && 'btn-icon', className)}
      title={tooltip}
      {...rest}
    >
      {icon === undefined ? null : <Icon name={icon} />}
      {children}
    </button>
  );
}
