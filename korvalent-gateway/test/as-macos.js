'use strict';

// Preloaded (node --require) to run the gateway's macOS code paths on Linux.
Object.defineProperty(process, 'platform', { value: 'darwin' });
