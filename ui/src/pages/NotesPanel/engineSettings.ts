// A second Markdown engine (in a worker) reads a surface exactly as the editor's own one only with the
// same settings. The editor and this program set them through the engine's setters, at its creation and
// later; each call is noted so that another engine can be given the same ones.

// A setter's name and what it was called with (plain values: flags, texts, the emoji table).
export type EngineSetting = [name: string, args: unknown[]];

type Engine = Record<string, unknown>;

const noted = new WeakMap<object, EngineSetting[]>();

// Setters that do not change how a surface is read: the JS renderers are functions the editor passes for
// building surfaces from Markdown (and could not be sent to a worker).
const NOT_NOTED = new Set(['SetJSRenderers']);

// "Put…" adds entries to a table (every call counts), "Set…" replaces a value (only the last counts).
export function noteEngineSettings(engine: Engine): void {
  if (noted.has(engine)) return;
  const settings: EngineSetting[] = [];
  noted.set(engine, settings);
  for (const name of Object.keys(engine)) {
    const setter = engine[name];
    if (typeof setter !== 'function' || !/^(Set|Put)[A-Z0-9]/.test(name) || NOT_NOTED.has(name)) continue;
    engine[name] = (...args: unknown[]) => {
      const result = setter.apply(engine, args);
      if (name.startsWith('Set')) {
        const at = settings.findIndex(([earlier]) => earlier === name);
        if (at >= 0) settings.splice(at, 1);
      }
      settings.push([name, args]);
      return result;
    };
  }
}

// The settings made on `engine` so far, in order; null for an engine made before they were noted.
export function engineSettings(engine: object): EngineSetting[] | null {
  const settings = noted.get(engine);
  return settings ? settings.map(([name, args]) => [name, [...args]]) : null;
}

export function applyEngineSettings(engine: Engine, settings: EngineSetting[]): void {
  for (const [name, args] of settings) {
    const setter = engine[name];
    if (typeof setter !== 'function') throw new Error(`Markdown 引擎没有设置 ${name}`);
    setter.apply(engine, args);
  }
}
