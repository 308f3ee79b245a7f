// Brings the page's globals (window.electronAPI) into the page.evaluate callbacks of the tests.
export type {} from '../src/shell/electronAPI';
