// Desktop integrations live beside this file, one per concern.
