import { describe, expect, it } from 'vitest';

import { RuntimePhase } from '../contract.generated';
import {
  canInstall,
  canUninstall,
  installButtonLabel,
  kFailureHeadlines,
  kNoDownloadServer,
  kUseSystemPackages,
  kUninstallDone,
  kUninstallFailed,
  runRuntimeInstall,
  runRuntimeUninstall,
  runtimeInUse,
  runtimePathRows,
  runtimeSummary,
  type RuntimeFlowPorts,
  type RuntimeProgress,
  type RuntimeStatus,
} from './runtime-flow';

const installedHere: RuntimeStatus = {
  supported: true,
  state: 'installed',
  platform: 'node-linux',
  source: 'userData',
  nodeCommand: '/d/current/node-linux/node',
  installPath: '/d/current/node-linux/node',
};
const notInstalled: RuntimeStatus = { supported: true, state: 'notInstalled', platform: 'node-linux', source: 'none', nodeCommand: 'node', installPath: null };

describe('runtime status texts', () => {
  it.each([
    [null, 'Unknown', 'Install JavaScript Runtime', false, false],
    [{ supported: false, state: 'installed', source: 'userData' }, 'Not supported on this runtime', 'Reinstall JavaScript Runtime', false, false],
    [installedHere, 'Installed via userData', 'Reinstall JavaScript Runtime', true, true],
    [{ ...installedHere, source: 'envOverride' }, 'Installed via envOverride', 'Reinstall JavaScript Runtime', true, false],
    [notInstalled, 'Not installed', 'Install JavaScript Runtime', true, false],
    // No download server to install from: nothing to install, a runtime of this program's still removable.
    [{ ...notInstalled, downloadServerConfigured: false }, 'Not installed', 'Install JavaScript Runtime', false, false],
    [{ ...installedHere, downloadServerConfigured: false }, 'Installed via userData', 'Reinstall JavaScript Runtime', false, true],
  ])('%j', (status, summary, label, install, uninstall) => {
    expect(runtimeSummary(status)).toBe(summary);
    expect(installButtonLabel(status)).toBe(label);
    expect(canInstall(status, false)).toBe(install);
    expect(canUninstall(status, false)).toBe(uninstall);
    expect(canInstall(status, true)).toBe(false);
    expect(canUninstall(status, true)).toBe(false);
  });

  const system = {
    nodePath: '/usr/bin/node',
    nodeVersion: '20.19.2',
    lowestNodeVersion: '18',
    nodeRecentEnough: true,
    browserPath: '/usr/bin/chromium',
    browserFound: true,
    usable: true,
  };
  it.each([
    ['no status', null, null],
    ['an older core that reports no system runtime', notInstalled, null],
    ['an installed runtime is the one in use', { ...installedHere, systemRuntime: system }, null],
    ['usable', { ...notInstalled, source: 'systemNode', systemRuntime: system }, 'System Node.js 20.19.2 (/usr/bin/node) with /usr/bin/chromium'],
    [
      'no node',
      { ...notInstalled, systemRuntime: { ...system, nodePath: null, nodeVersion: null, nodeRecentEnough: false, usable: false } },
      'None usable: no Node.js found on the search path',
    ],
    [
      'too old',
      { ...notInstalled, systemRuntime: { ...system, nodeVersion: '16.20.2', nodeRecentEnough: false, usable: false } },
      'None usable: Node.js 16.20.2 (/usr/bin/node) is older than 18',
    ],
    [
      'no version',
      { ...notInstalled, systemRuntime: { ...system, nodeVersion: null, nodeRecentEnough: false, usable: false } },
      'None usable: /usr/bin/node did not report a Node.js version',
    ],
    ['no browser', { ...notInstalled, systemRuntime: { ...system, browserFound: false, usable: false } }, 'None usable: no Chromium at /usr/bin/chromium'],
    [
      'neither',
      { ...notInstalled, systemRuntime: { ...system, nodePath: null, nodeVersion: null, nodeRecentEnough: false, browserFound: false, usable: false } },
      'None usable: no Node.js found on the search path; no Chromium at /usr/bin/chromium',
    ],
  ])('runtime in use: %s', (_name, status, text) => {
    expect(runtimeInUse(status)).toBe(text);
    // The Status row keeps naming the installable runtime.
    if (status && (status as RuntimeStatus).state === 'notInstalled') expect(runtimeSummary(status as RuntimeStatus)).toBe('Not installed');
  });

  it.each([
    [
      '/data/sidecar-runtime/current/node-macos/node',
      [
        '/data/sidecar-runtime/current/node-macos/node',
        '/data/sidecar-runtime/current/node-macos/chromium',
        '/data/sidecar-runtime/current/node-macos/node_modules',
      ],
    ],
    ['C:\\rt\\node.exe', ['C:\\rt\\node.exe', 'C:\\rt\\chromium', 'C:\\rt\\node_modules']],
    ['node', ['node', '/chromium', '/node_modules']],
  ])('paths beside %s', (path, values) => {
    expect(runtimePathRows(path)).toEqual([
      { label: 'NodeJs', value: values[0] },
      { label: 'Chromium Headless', value: values[1] },
      { label: 'Playwright', value: values[2] },
    ]);
    expect(runtimePathRows(null)).toEqual([]);
  });
});

// Ports that record what the flow did, on a clock that moves only when the flow sleeps.
function fakePorts(over: Partial<RuntimeFlowPorts> & { statusAfter?: RuntimeStatus | null } = {}) {
  const log: string[] = [];
  let clock = 0;
  let listener: ((e: RuntimeProgress) => void) | null = null;
  const ports: RuntimeFlowPorts = {
    getStatus: async () => {
      log.push('status');
      if (over.statusAfter === null) throw new Error('status down');
      return over.statusAfter ?? installedHere;
    },
    getPlan: async (r) => {
      log.push(`plan ${r.forceReinstall}`);
      return {
        platform: 'node-linux',
        runtimeVersion: '1.4.0',
        totalDownloadBytes: 195_000_000,
        components: [
          { name: 'Node.js runtime', downloadBytes: 45_000_000 },
          { name: 'Playwright chromium', downloadBytes: 150_000_000 },
        ],
      };
    },
    install: async (r) => {
      log.push(`install ${r.forceReinstall} subscribed=${listener !== null}`);
      listener?.({ phase: RuntimePhase.downloading_archive, percent: 40, message: 'a' });
      listener?.({ phase: RuntimePhase.extracting, message: 'b' });
      return { status: 'completed', operationId: 'op-1', errorCode: null, errorMessage: null };
    },
    uninstall: async () => {
      log.push('uninstall');
      return { status: 'completed', operationId: 'op-2' };
    },
    subscribe: async (cb) => {
      listener = cb;
      return () => {
        listener = null;
        log.push('unsubscribed');
      };
    },
    confirm: async (d) => {
      log.push(`confirm ${d.title} ${d.components.map((c) => c.sizeLabel).join(',')} total ${d.totalLabel}`);
      return true;
    },
    openProgress: (title) => {
      log.push(`open ${title}`);
      return {
        setIndeterminate: (t, m) => log.push(`ind ${t} | ${m}`),
        setProgress: (p, t, m) => log.push(`pct ${p} ${t} | ${m}`),
        close: () => log.push(`close at ${clock}`),
      };
    },
    info: (message, details) => log.push(`info ${message}\n${details}`),
    frames: async () => undefined,
    sleep: async (ms) => {
      clock += ms;
    },
    now: () => clock,
    setBusy: (b) => log.push(`busy ${b}`),
    ...over,
  };
  return { ports, log };
}

describe('runtime install and uninstall', () => {
  it.each([
    [
      'a removal that fails outright',
      () => Promise.reject("failed to remove active runtime directory '/d/current': Permission denied"),
      "Uninstall status: failed\nOperation ID: n/a\nError code: n/a\nError: failed to remove active runtime directory '/d/current': Permission denied",
    ],
    [
      'a runtime still there afterwards',
      async () => ({ status: 'failed', operationId: 'op-3', errorCode: 'SR_UNINSTALL_VERIFY_FAILED', errorMessage: 'Runtime uninstall verification failed' }),
      'Uninstall status: failed\nOperation ID: op-3\nError code: SR_UNINSTALL_VERIFY_FAILED\nError: Runtime uninstall verification failed',
    ],
    [
      'another operation running',
      async () => ({ status: 'failed', operationId: 'op-4', errorCode: 'SR_IN_USE', errorMessage: 'Another JS runtime operation is already active' }),
      'Uninstall status: failed\nOperation ID: op-4\nError code: SR_IN_USE\nError: Another JS runtime operation is already active',
    ],
  ])('an uninstall that failed (%s) is headlined as a failure, a failure headline the page shows as one', async (_name, uninstall, tail) => {
    const { ports, log } = fakePorts({ uninstall, statusAfter: installedHere });
    expect(await runRuntimeUninstall(ports, installedHere)).toEqual(installedHere);
    const last = log.at(-1)!;
    expect(last.startsWith(`info ${kUninstallFailed}\n`)).toBe(true);
    expect(last.endsWith(`\n\n${tail}`)).toBe(true);
    expect(kFailureHeadlines.has(kUninstallFailed)).toBe(true);
    expect(kFailureHeadlines.has(kUninstallDone)).toBe(false);
  });

  it('an install confirms the plan, follows the progress and reports the new status', async () => {
    const { ports, log } = fakePorts();
    const after = await runRuntimeInstall(ports, notInstalled);
    expect(after).toEqual(installedHere);
    expect(log).toEqual([
      'plan false',
      'confirm Confirm Runtime Install 42.92 MB,143.05 MB total 185.97 MB',
      'open Installing JavaScript Runtime',
      'ind Preparing runtime installation... | Waiting for progress updates from backend.',
      'busy true',
      'ind Preparing runtime installation... | Waiting for progress updates from backend.',
      'install false subscribed=true',
      'pct 40 Downloading runtime... | a',
      'ind Extracting runtime... | b',
      'unsubscribed',
      'close at 300',
      'busy false',
      'status',
      'info Runtime install/reinstall command completed. See details below.\n' +
        'Runtime state: installed\nPlatform: node-linux\nResolution source: userData\nNode command: /d/current/node-linux/node\n' +
        'Install path: /d/current/node-linux/node\n\nInstall status: completed\nOperation ID: op-1\nError code: n/a\nError: n/a',
    ]);
  });

  it('a reinstall asks for the plan with forceReinstall and says so', async () => {
    const { ports, log } = fakePorts();
    await runRuntimeInstall(ports, installedHere);
    expect(log[0]).toBe('plan true');
    expect(log[1]).toMatch(/^confirm Confirm Runtime Reinstall/);
    expect(log).toContain('install true subscribed=true');
    expect(log).toContain('ind Preparing runtime reinstallation... | Waiting for progress updates from backend.');
  });

  it('without a download server no plan is asked for: the message names the package that serves', async () => {
    const { ports, log } = fakePorts();
    const held = { ...notInstalled, downloadServerConfigured: false };
    expect(await runRuntimeInstall(ports, held)).toBe(held);
    expect(log).toEqual([`info ${kNoDownloadServer}\n${kUseSystemPackages}`]);
    expect(kUseSystemPackages.startsWith('Install the nodejs package')).toBe(true);
    expect(kFailureHeadlines.has(kNoDownloadServer)).toBe(false);
  });

  it('a failed plan reports it and a refused confirmation changes nothing', async () => {
    const failed = fakePorts({ getPlan: () => Promise.reject(new Error('manifest unreachable')) });
    expect(await runRuntimeInstall(failed.ports, notInstalled)).toBe(notInstalled);
    expect(failed.log).toEqual(['info Failed to load runtime download plan from manifest.\nmanifest unreachable']);

    const refused = fakePorts({ confirm: async () => false });
    expect(await runRuntimeInstall(refused.ports, notInstalled)).toBe(notInstalled);
    expect(refused.log.some((l) => l.startsWith('open') || l.startsWith('install'))).toBe(false);
  });

  it('a command that fails outright still closes, unsubscribes and is headlined as a failed installation with its error', async () => {
    const { ports, log } = fakePorts({ install: () => Promise.reject('install already running'), statusAfter: notInstalled });
    await runRuntimeInstall(ports, notInstalled);
    expect(log.slice(-5)).toEqual([
      'unsubscribed',
      'close at 300',
      'busy false',
      'status',
      'info Runtime installation failed.\n' +
        'Runtime state: notInstalled\nPlatform: node-linux\nResolution source: none\nNode command: node\nInstall path: n/a\n\n' +
        'Install status: failed\nOperation ID: n/a\nError code: n/a\nError: install already running',
    ]);
  });

  it('an uninstall needs no confirmation and falls back to the held status when the read fails', async () => {
    const { ports, log } = fakePorts({ statusAfter: null, now: () => 0 });
    const after = await runRuntimeUninstall(ports, installedHere);
    expect(after).toBe(installedHere);
    expect(log[0]).toBe('open Uninstalling JavaScript Runtime');
    expect(log).toContain('uninstall');
    expect(log.at(-1)).toContain('\n\nUninstall status: completed\nOperation ID: op-2\nError code: n/a\nError: n/a');

    const none = fakePorts({ statusAfter: null });
    await runRuntimeUninstall(none.ports, null);
    expect(none.log.at(-1)).toBe(
      'info Runtime uninstall command completed. See details below.\nRuntime status is currently unavailable.\n\n' +
        'Uninstall status: completed\nOperation ID: op-2\nError code: n/a\nError: n/a',
    );
  });
});
