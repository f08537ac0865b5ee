// Picks the door the views run behind; called once before anything calls
// the backend.

import { setBridgeFactory } from './bridge';
import { createDoorBridge } from './door';

export function bootBridge(): void {
  setBridgeFactory(createDoorBridge);
}
