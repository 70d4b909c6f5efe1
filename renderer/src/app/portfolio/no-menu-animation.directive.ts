import { Directive } from '@angular/core';
import { MATERIAL_ANIMATIONS } from '@angular/material/core';

// Menus declared inside the element open and close at once, without animation.
@Directive({ selector: '[appNoMenuAnimation]', providers: [{ provide: MATERIAL_ANIMATIONS, useValue: { animationsDisabled: true } }] })
export class NoMenuAnimationDirective {}
