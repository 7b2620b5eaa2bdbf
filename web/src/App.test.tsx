import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { App } from './App';

describe('App', () => {
  it('renders the product name as the page heading', () => {
    const html = renderToStaticMarkup(<App />);
    expect(html).toContain('<h1>Varelune</h1>');
  });
});
